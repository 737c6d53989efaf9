#pragma once

#include <sys/types.h>

#include <string>

namespace platform
{

// The environment variable that names the held lock file to every program the
// holder starts: the update installer waits on exactly that file.
inline constexpr const char* kLockPathVariable = "VELORIN_LAUNCHER_LOCK";

// What decides where the lock file lives. The machine's own values come from
// ofThisProcess(); tests lay out places of their own.
struct LockPlaces
{
    uid_t uid = 0;
    // $XDG_RUNTIME_DIR; empty when it is not set
    std::string runtimeDir;
    // the folder that holds the users' runtime folders, named by their uid
    std::string runUserRoot = "/run/user";
    // the user's home: the passwd entry's, $HOME only when there is none
    std::string home;

    static LockPlaces ofThisProcess();
};

// A per-user, machine-wide marker that only one process holds at a time. The
// operating system drops it when the holder ends, also after a crash, so no
// stale marker is ever left behind.
class SingleInstanceLock
{
public:
    // The lock file is named after `key` and lives in a folder no other user
    // can write, so that no one else can hold it or put anything in its place:
    //  - $XDG_RUNTIME_DIR, when it is set;
    //  - else /run/user/<uid>, when it is a folder of the user that no one
    //    else can write;
    //  - else ~/.cache/velorin-launcher, made (0700) when missing, and refused
    //    when it is a link or not the user's alone.
    explicit SingleInstanceLock(const std::string& key,
                                const LockPlaces& places = LockPlaces::ofThisProcess());
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the marker unless another holder has it, or the lock file or its
    // folder cannot be trusted (see refusal()). Never blocks.
    bool tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();

    // Names the held lock file in this process's environment
    // (kLockPathVariable), for the programs it starts from now on.
    void exportPath() const;

    const std::string& path() const { return m_path; }
    // Why the last tryAcquire() failed although no other holder may have the
    // marker: the lock file is a link (never followed), is not a plain file,
    // belongs to another user, or cannot be opened, or its folder is a link,
    // belongs to another user or can be written by others. A sentence for the
    // user that names the file or folder and what to do; empty when another
    // holder has the marker, or when it was taken.
    const std::string& refusal() const { return m_refusal; }

private:
    // the folder of the user's own, made and checked before the file is opened
    int openOwnFolder();

    LockPlaces m_places;
    std::string m_path;
    // set when the lock lives in the folder of the user's own below the home
    std::string m_ownFolder;
    std::string m_refusal;
    int m_fd = -1;
};

} // namespace platform
