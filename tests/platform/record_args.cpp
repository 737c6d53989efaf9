// Stand-in program for the process tests: writes its working directory and
// its arguments, each ended by a NUL byte, to $VELORIN_RECORD_FILE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* target = std::getenv("VELORIN_RECORD_FILE");
    if (!target)
        return 2;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 3;
    // written aside and renamed, so a reader never sees half a record
    const std::string partial = std::string(target) + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return 4;
    std::fwrite(cwd, 1, std::char_traits<char>::length(cwd) + 1, file);
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, file);
    std::fclose(file);
    return std::rename(partial.c_str(), target) == 0 ? 0 : 5;
}
