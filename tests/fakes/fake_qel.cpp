// A stand-in for the message tool. Each run records what it was given and plays the
// next line of the script in QV_SCRIPT, keeping its place in the file QV_STATE:
//   <status> <stdout hex> <stderr hex>   (write both, exit with status; "-" for none)
//   fill <byte hex> <count> <status>     (write the byte count times to stdout)
//   crash                                (end abnormally)
// When the script is used up it exits with status 1.
#include <sstream>

#include "fake_common.hpp"

int fake_main(const std::vector<std::string>& arguments) {
    fake::record("qel", arguments);
    std::string state_file = fake::environment("QV_STATE");
    long step = 0;
    {
        std::ifstream state(state_file);
        state >> step;
    }
    {
        std::ofstream state(state_file, std::ios::trunc);
        state << step + 1;
    }
    std::ifstream script(fake::environment("QV_SCRIPT"));
    std::string line;
    for (long i = 0; i <= step; ++i) {
        if (!std::getline(script, line)) return 1;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "crash") fake::crash();
    if (first == "fill") {
        std::string fill_byte;
        std::size_t count = 0;
        int status = 0;
        words >> fill_byte >> count >> status;
        std::string bytes(count, fake::unhex(fill_byte)[0]);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return status;
    }
    std::string out, err;
    words >> out >> err;
    if (out != "-") {
        std::string bytes = fake::unhex(out);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    if (err != "-") {
        std::string bytes = fake::unhex(err);
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    }
    return std::atoi(first.c_str());
}
