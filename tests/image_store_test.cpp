// The image in memory: rollback of a switch and a write-back that never leaves a mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e_util.h"
#include "image/image.h"
#include "platform/files.h"

TEST(ImageStore, LoadRollbackAndWriteBack) {
    e2e::Scratch dir;
    Bytes old(4096, 0x11);
    dir.write("img.bin", old);
    Image img;
    ASSERT_TRUE(image_load(img, dir.file("img.bin")));
    EXPECT_FALSE(image_changed(img));

    image_checkpoint(img);
    *image_write_span(img, 10, 1) = 0x22;
    image_rollback(img);
    EXPECT_EQ(img.data, old);

    *image_write_span(img, 10, 1) = 0x33;
    image_checkpoint(img);
    *image_write_span(img, 11, 1) = 0x44;
    image_write_span(img, 8, 8)[3] = 0x55;  // overlaps a range kept already
    image_rollback(img);  // only the switch after the checkpoint goes back
    EXPECT_EQ(img.data[10], 0x33);
    EXPECT_EQ(img.data[11], 0x11);
    EXPECT_EQ(img.data[13], 0x11);
    EXPECT_TRUE(image_changed(img));

    ASSERT_TRUE(image_write_back(img));
    EXPECT_EQ(dir.read("img.bin"), img.data);
    EXPECT_FALSE(image_changed(img));
}

// A switch that keeps the whole image is undone whole, also where it wrote
// without announcing, and a range it announced first still goes back.
TEST(ImageStore, KeptWholeImageRollsBackUnannouncedWrites) {
    e2e::Scratch dir;
    const Bytes old(4096, 0x11);
    dir.write("img.bin", old);
    Image img;
    ASSERT_TRUE(image_load(img, dir.file("img.bin")));
    image_checkpoint(img);
    *image_write_span(img, 5, 1) = 0x22;
    image_keep_all(img);
    img.data[100] = 0x33;
    *image_write_span(img, 200, 4) = 0x44;
    image_keep_all(img);  // once is enough
    EXPECT_EQ(img.undo.size(), 2u);
    EXPECT_TRUE(image_changed(img));
    image_rollback(img);
    EXPECT_EQ(img.data, old);
    EXPECT_FALSE(image_changed(img));
}

TEST(ImageStore, UnchangedImageIsNotRewritten) {
    e2e::Scratch dir;
    dir.write("img.bin", Bytes(512, 0xAB));
    struct stat before;
    ASSERT_EQ(stat(dir.file("img.bin").c_str(), &before), 0);
    Image img;
    ASSERT_TRUE(image_load(img, dir.file("img.bin")));
    *image_write_span(img, 0, 1) = 0;
    *image_write_span(img, 0, 1) = 0xAB;  // edited back to what it was
    EXPECT_FALSE(image_changed(img));
    ASSERT_TRUE(image_write_back(img));
    struct stat after;
    ASSERT_EQ(stat(dir.file("img.bin").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(ImageStore, KeepsModeAndLinks) {
    e2e::Scratch dir;
    dir.write("real.bin", Bytes(64, 1));
    chmod(dir.file("real.bin").c_str(), 0640);
    ASSERT_EQ(symlink("real.bin", dir.file("link.bin").c_str()), 0);
    Image img;
    ASSERT_TRUE(image_load(img, dir.file("link.bin")));
    *image_write_span(img, 0, 1) = 2;
    ASSERT_TRUE(image_write_back(img));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.read("real.bin")[0], 2);
}

TEST(ImageStore, MissingOrReadOnlyImageIsRefused) {
    e2e::Scratch dir;
    Image img;
    EXPECT_FALSE(image_load(img, dir.file("none.bin")));
    dir.write("ro.bin", Bytes(8, 0));
    chmod(dir.file("ro.bin").c_str(), 0444);
    if (geteuid() != 0) {
        EXPECT_FALSE(image_load(img, dir.file("ro.bin")));  // root may write anyway
    }
}

// A process killed at any moment of the write-back leaves the old or the new
// image, never a mix: kill writers at spread-out moments and look at the file.
TEST(ImageStore, KilledWriteBackLeavesOldOrNew) {
    e2e::Scratch dir;
    const Bytes old(4 << 20, 0x00);
    const Bytes fresh(4 << 20, 0xFF);
    for (int round = 0; round < 24; ++round) {
        dir.write("img.bin", old);
        pid_t pid = fork();
        if (pid == 0) {
            file_replace_atomic(dir.file("img.bin"), fresh);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        Bytes now = dir.read("img.bin");
        ASSERT_TRUE(now == old || now == fresh) << "round " << round;
    }
}
