// The console as piped output shows it: columns, overwriting and the 80-column wrap.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

std::string shown(void (*draw)()) {
    con_capture_begin();
    draw();
    return con_capture_end();
}

}  // namespace

TEST(Console, ColumnsPadAndOverwrite) {
    EXPECT_EQ(shown([] {
                  con_printf("ab");
                  con_set_column(6);
                  con_printf("X\n");
              }),
              "ab    X\n");
    // A later text overwrites what it covers, and the rest of the row stays.
    EXPECT_EQ(shown([] {
                  con_printf("abcdefgh");
                  con_set_column(2);
                  con_printf("XY");
                  con_printf("\n");
              }),
              "abXYefgh\n");
    // Moving the cursor without writing shows nothing.
    EXPECT_EQ(shown([] {
                  con_printf("a");
                  con_set_column(40);
                  con_printf("\n");
              }),
              "a\n");
    EXPECT_EQ(shown([] {
                  con_printf("abc");
                  EXPECT_EQ(con_column(), 3);
                  con_printf("\r");
                  EXPECT_EQ(con_column(), 0);
                  con_printf("Z\n");
              }),
              "Zbc\n");
}

TEST(Console, TheEightiethColumnStartsANewRow) {
    const std::string rule(80, '=');
    EXPECT_EQ(shown([] {
                  con_printf("%s", std::string(80, '=').c_str());
                  con_printf("next\n");
              }),
              rule + "\nnext\n");
    // A line end right after a full row leaves an empty row, as the console shows it.
    EXPECT_EQ(shown([] { con_printf("%s\n", std::string(80, '-').c_str()); }), std::string(80, '-') + "\n\n");
    EXPECT_EQ(shown([] { con_printf("%s", std::string(85, 'x').c_str()); }), std::string(80, 'x') + "\nxxxxx");
    EXPECT_EQ(shown([] {
                  con_set_column(78);
                  con_printf("ab");
                  con_printf("c\n");
              }),
              std::string(78, ' ') + "ab\nc\n");
}

TEST(Console, ControlCharactersAreShownNotObeyed) {
    // A stored name from a crafted image must not drive the terminal.
    EXPECT_EQ(shown([] { con_printf("name\x1b]0;title\x07\x7f\x01.rom\n"); }), "name?]0;title???.rom\n");
    EXPECT_EQ(shown([] { con_printf("a\tb\n"); }), "a       b\n");
}

TEST(Console, LongFormattedText) {
    std::string text(2000, 'y');
    std::string out = shown([] { con_printf("%s|", std::string(2000, 'y').c_str()); });
    std::string expect;
    std::string all = text + "|";
    for (size_t i = 0; i < all.size(); i += 80) {
        expect += all.substr(i, 80);
        if (i + 80 <= all.size()) expect += "\n";
    }
    EXPECT_EQ(out, expect);
}

TEST(Keyboard, ReadsKeysCharsAndLinesAndEndsAtEof) {
    kbd_set_test_input("k7line one\r\nlast");
    EXPECT_EQ(kbd_get_key(), 'k');
    EXPECT_EQ(kbd_get_char(), '7');
    std::string line;
    ASSERT_TRUE(kbd_get_line(line));
    EXPECT_EQ(line, "line one");
    ASSERT_TRUE(kbd_get_line(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(kbd_get_line(line));
    EXPECT_EQ(kbd_get_key(), -1);
    EXPECT_EQ(kbd_get_char(), -1);
    kbd_clear_test_input();
}
