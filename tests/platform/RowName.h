#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names a table row after its `what` text, so a failure reads like a sentence.
struct RowName
{
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.what;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};
