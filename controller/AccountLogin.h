#pragma once

#include "net/http/HTTPUserInformationClientModule.h"
#include "platform/DeploymentSettings.h"

#include <memory>

// The controller's account-login members: the network client's worker pool
// and the account service's client on top of it.
struct AccountLogin
{
    // the workers end first: their callbacks use the module
    ~AccountLogin() { netClient.reset(); }

    std::unique_ptr<nVorn::AccountNetClient> netClient = std::make_unique<nVorn::AccountNetClient>();
    nVorn::HTTPUserInformationClientModule module{*netClient, platform::accountServiceUrl()};
};
