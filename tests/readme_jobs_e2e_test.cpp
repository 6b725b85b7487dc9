// The README's common jobs, run as written on the demo image: each exits as
// the README says, the extracted files are what they claim, and after the
// round trips the image holds the same modules with correct check values.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "plain_sums.h"
#include "platform/files.h"

namespace {

struct Job {
    std::vector<std::string> args;
    int code = 0;  // "# ... exits with N" in the README
};

std::vector<Job> readme_jobs() {
    std::ifstream f(std::string(ZARIG_SOURCE_DIR) + "/README.md");
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t section = text.find("\n## Common jobs\n");
    const size_t end = text.find("\n## ", section + 1);
    std::vector<Job> jobs;
    if (section == std::string::npos) return jobs;
    std::istringstream lines(text.substr(section, end - section));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("./zarig ", 0) != 0) continue;
        Job j;
        const size_t comment = line.find('#');
        if (comment != std::string::npos) {
            const size_t exits = line.find("exits with ", comment);
            if (exits != std::string::npos) j.code = std::stoi(line.substr(exits + 11));
            line.resize(comment);
        }
        std::istringstream words(line.substr(8));
        for (std::string w; words >> w;) j.args.push_back(w);
        jobs.push_back(j);
    }
    return jobs;
}

// The original sizes of a listing's module rows: the order of the chain and
// the stored names change when a module is added again from its file.
std::multiset<std::string> module_rows(const std::string& listing) {
    std::multiset<std::string> rows;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "  3. LOGO BitMap       025BCh(9.43K)    000EAh(0.23K)   oemlogo.bmp"
        if (line.size() < 5 || line[3] != '.') continue;
        std::istringstream words(line);
        std::string w, original;
        while (words >> w && original.empty())
            if (w.find("h(") != std::string::npos) original = w;
        if (!original.empty()) rows.insert(original);
    }
    return rows;
}

}  // namespace

TEST(ReadmeJobs, CommonJobsWorkAsWrittenOnTheDemoImage) {
    const std::vector<Job> jobs = readme_jobs();
    ASSERT_GE(jobs.size(), 8u) << "README's common jobs not found";
    e2e::Scratch dir;
    Bytes demo;
    ASSERT_TRUE(file_read_all(std::string(ZARIG_BUILD_DIR) + "/demo.bin", demo));
    dir.write("demo.bin", demo);
    auto run = [&](const std::vector<std::string>& args) {
        e2e::Invocation inv;
        inv.program = ZARIG_BIN;
        inv.argv0 = "./zarig";
        inv.args = args;
        inv.cwd = dir.path;
        return e2e::run(inv);
    };
    const std::multiset<std::string> before = module_rows(run({"demo.bin", "/d"}).out);
    ASSERT_EQ(before.size(), 11u);  // the System BIOS, nine modules and the arena's one

    for (const Job& j : jobs) {
        std::string line;
        for (const std::string& a : j.args) line += a + " ";
        const e2e::Output o = run(j.args);
        EXPECT_EQ(o.code, j.code) << line << "\n" << o.out;
        if (j.code == 0) {
            EXPECT_EQ(o.out.find("Can't"), std::string::npos) << line << o.out;
        }
        EXPECT_EQ(plain_word_sum(dir.read("demo.bin")), 0u) << line;
    }
    const Bytes logo = dir.read("logo.bmp"), rom = dir.read("lan.rom");
    EXPECT_TRUE(logo.size() > 2 && logo[0] == 'B' && logo[1] == 'M');
    EXPECT_TRUE(rom.size() > 2 && rom[0] == 0x55 && rom[1] == 0xAA);
    EXPECT_FALSE(dir.read("cpucode.bin").empty());
    EXPECT_FALSE(dir.read("font0.bin").empty());
    EXPECT_EQ(module_rows(run({"demo.bin", "/d"}).out), before);
}
