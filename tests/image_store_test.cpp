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
#include "platform/fatal.h"
#include "platform/files.h"

TEST(ImageStore, LoadRollbackAndWriteBack) {
    e2e::Scratch dir;
    Bytes old(4096, 0x11);
    dir.write("img.bin", old);
    Image img;
    ASSERT_EQ(image_load(img, dir.file("img.bin")), ImageOpen::ok);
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

// A move keeps no bytes: undone, it brings the moved bytes back, and a range
// written after it is kept again even where a range before it was kept.
TEST(ImageStore, MovesAndWritesAroundThemRollBack) {
    e2e::Scratch dir;
    Bytes old(4096);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13 + 1);
    dir.write("img.bin", old);
    Image img;
    ASSERT_EQ(image_load(img, dir.file("img.bin")), ImageOpen::ok);
    image_checkpoint(img);
    ASSERT_TRUE(image_keep(img, 100, 50));           // the bytes the move overwrites
    image_move_down(img, 100, 150, 1000);
    EXPECT_EQ(img.data[100], old[150]);
    image_fill(img, 1100, 50, 0xFF);                  // the freed end: what the move leaves
    ASSERT_TRUE(image_write(img, 120, "\x01\x02", 2));  // inside the range kept before the move
    EXPECT_FALSE(image_write(img, 4095, "\x01\x02", 2));  // past the end: nothing written
    // Neither the moved kilobyte nor the bytes kept before it, still as the
    // file holds them, are copied: only what is written where the move went.
    EXPECT_EQ(img.undo_bytes, 50u + 2u);
    EXPECT_TRUE(image_changed(img));
    image_rollback(img);
    EXPECT_EQ(img.data, old);
    EXPECT_FALSE(image_changed(img));
}

// Bytes a rollback reads back from the file: when the file no longer gives
// them the rollback fails with the message that ends the run, and a
// half-restored image never reaches the file.
TEST(ImageStore, RollbackThatCannotReadTheFileFailsAndIsNeverWritten) {
    e2e::Scratch dir;
    dir.write("img.bin", Bytes(4096, 0x11));
    const std::string path = dir.file("img.bin");
    Image img;
    ASSERT_EQ(image_load(img, path), ImageOpen::ok);
    *image_write_span(img, 0, 1) = 0x22;
    image_checkpoint(img);
    *image_write_span(img, 100, 1) = 0x33;
    ASSERT_EQ(truncate(path.c_str(), 50), 0);  // the kept byte at 100 is gone from the file
    std::string message;
    EXPECT_FALSE(image_rollback(img, &message));
    EXPECT_NE(message.find("back to undo the failed switch"), std::string::npos) << message;
    std::string why;
    EXPECT_FALSE(image_write_back(img, &why));
    EXPECT_EQ(dir.read("img.bin"), Bytes(50, 0x11));
}

TEST(ImageStore, UnchangedImageIsNotRewritten) {
    e2e::Scratch dir;
    dir.write("img.bin", Bytes(512, 0xAB));
    struct stat before;
    ASSERT_EQ(stat(dir.file("img.bin").c_str(), &before), 0);
    Image img;
    ASSERT_EQ(image_load(img, dir.file("img.bin")), ImageOpen::ok);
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
    ASSERT_EQ(image_load(img, dir.file("link.bin")), ImageOpen::ok);
    *image_write_span(img, 0, 1) = 2;
    ASSERT_TRUE(image_write_back(img));
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.read("real.bin")[0], 2);
}

TEST(ImageStore, WhatIsNoImageFileIsToldApart) {
    e2e::Scratch dir;
    Image img;
    std::string why;
    EXPECT_EQ(image_load(img, dir.file("none.bin"), &why), ImageOpen::missing);
    EXPECT_EQ(why, "No such file or directory");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    EXPECT_EQ(image_load(img, dir.file("sub"), &why), ImageOpen::directory);
    EXPECT_EQ(why, "is a directory");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    EXPECT_EQ(image_load(img, dir.file("fifo"), &why), ImageOpen::not_regular);  // and does not block
    EXPECT_EQ(why, "is not a regular file");
    EXPECT_EQ(image_load(img, "/dev/zero", &why), ImageOpen::not_regular);
    EXPECT_FALSE(img.loaded);
}

TEST(ImageStore, ReadOnlyImageLoadsButIsNotWritten) {
    e2e::Scratch dir;
    const Bytes old(8, 0);
    dir.write("ro.bin", old);
    chmod(dir.file("ro.bin").c_str(), 0444);
    Image img;
    ASSERT_EQ(image_load(img, dir.file("ro.bin")), ImageOpen::ok);
    if (geteuid() == 0) GTEST_SKIP() << "root may write a file of mode 444";
    EXPECT_FALSE(img.writable);
    EXPECT_EQ(img.write_error, "Permission denied");
    *image_write_span(img, 0, 1) = 1;
    std::string why;
    EXPECT_FALSE(image_write_back(img, &why));
    EXPECT_EQ(why, "Permission denied");
    EXPECT_EQ(dir.read("ro.bin"), old);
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
