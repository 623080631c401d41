#include "check.hpp"

#include <cstdlib>
#include <cstring>

namespace morvik::check {

namespace {
int failures_in_case = 0;
int failed_cases = 0;
constexpr int kReportedPerCase = 20;
}  // namespace

std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

bool fail(const char* file, int line, const std::string& what) {
    if (failures_in_case++ < kReportedPerCase) std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    return failures_in_case <= kReportedPerCase;
}

std::uint64_t rounds(std::uint64_t normal) {
#if defined(__SANITIZE_ADDRESS__)
    return normal / 10 + 1;
#else
    return normal;
#endif
}

}  // namespace morvik::check

// Runs every case, or those whose names contain the first argument.
int main(int argc, char** argv) {
    using namespace morvik::check;
    const char* filter = argc > 1 ? argv[1] : nullptr;
    int run = 0;
    for (const Case& c : cases()) {
        if (filter && !std::strstr(c.name, filter)) continue;
        ++run;
        failures_in_case = 0;
        try {
            c.body();
        } catch (const std::exception& e) {
            fail(__FILE__, __LINE__, std::string("exception: ") + e.what());
        }
        if (failures_in_case > 0) {
            ++failed_cases;
            std::fprintf(stderr, "FAILED %s (%d failures)\n", c.name, failures_in_case);
        } else {
            std::fprintf(stderr, "ok     %s\n", c.name);
        }
    }
    std::fprintf(stderr, "%d of %d cases failed\n", failed_cases, run);
    return failed_cases == 0 && run > 0 ? 0 : 1;
}
