// Files written whole or not at all, whatever the umask, and nothing left
// beside them when the rename cannot be made.
#include "proc/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "orrery-whole-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
    }
    void TearDown() override {
        umask(before);
        std::error_code e;
        fs::remove_all(dir, e);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const auto& entry : fs::directory_iterator(dir)) v.push_back(entry.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
    const mode_t before = umask(022);
};

TEST_F(WholeFile, IsWrittenWholeWithItsModeAndReplacesWhatWasThere) {
    const std::string path = dir + "/note";
    for (const proc::Kept kept : {proc::Kept::onDisk, proc::Kept::forThisBoot}) {
        umask(0777);
        std::string why;
        ASSERT_TRUE(proc::writeWhole(path, "first\n", 0600, kept, &why)) << why;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the umask took the owner's bits";
        // A second name of the old file still shows it whole: the new one
        // came in beside it, not over its bytes.
        ASSERT_EQ(link(path.c_str(), (dir + "/old").c_str()), 0);
        ASSERT_TRUE(proc::writeWhole(path, "second\n", 0644, kept, &why)) << why;
        EXPECT_EQ(read(path), "second\n");
        EXPECT_EQ(read(dir + "/old"), "first\n");
        EXPECT_EQ(names(), (std::vector<std::string>{"note", "old"}));
        fs::remove(dir + "/old");
        fs::remove(path);
    }
}

TEST_F(WholeFile, LeavesNothingBesideWhenItCannotBePutInPlace) {
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a folder where the file would go", dir + "/taken"},
        {"a folder that is not there", dir + "/none/note"},
    };
    ASSERT_TRUE(fs::create_directory(dir + "/taken"));
    ASSERT_EQ(std::ofstream(dir + "/taken/inside").put('x').good(), true);
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(proc::writeWhole(c.path, "text\n", 0600, proc::Kept::onDisk, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(names(), (std::vector<std::string>{"taken"})) << c.what;
        EXPECT_EQ(read(dir + "/taken/inside"), "x") << c.what;
    }
}

}  // namespace
