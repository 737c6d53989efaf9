/*
 * Makes a uniquely named folder under the system temp folder with mkdtemp and removes it with its
 * contents on destruction; if mkdtemp fails, path() is empty and nothing is removed.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A fresh folder under the system temp folder, removed with its contents.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/velorin-platform-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
