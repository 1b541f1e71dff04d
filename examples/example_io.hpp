// Arguments as UTF-8 and byte-exact standard output for the example tools, on
// Windows and elsewhere.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

int example_main(const std::vector<std::string>& arguments);

int wmain(int argc, wchar_t** argv) {
    // Text mode would turn each "\n" into "\r\n" on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        // With length -1 the size includes the terminating null: "ab" gives 3, hence a string of
        // 2. An empty argument gives 1 and needs no second call.
        int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), size, nullptr, nullptr);
        arguments.push_back(text);
    }
    return example_main(arguments);
}
#else
int example_main(const std::vector<std::string>& arguments);

// Starts at `argv + 1`, so example_main never sees the program name, as in wmain.
int main(int argc, char** argv) { return example_main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
