/*
 * Builds named image plans that differ mainly in where the boot block puts its check values. Most
 * start from the same two-module chain and change a few boot fields, and some copy an earlier plan
 * to inherit its settings. Nothing is laid out here; the plans are only values returned to the
 * caller.
 */
#include "layouts.h"

#include "demo_image.h"
#include "module_content.h"

namespace {

ImageSpec with_two_modules(uint32_t size) {
    ImageSpec plan = basic_image_spec(size);
    ModuleSpec vga;
    vga.type_id = 0x4080;
    vga.name = "old.rom";
    vga.data = make_option_rom(OptionRomSpec{});
    plan.modules.push_back(vga);
    ModuleSpec font;
    font.type_id = 0x4008;
    font.name = "font0.bin";
    font.data = make_font(3);
    plan.modules.push_back(font);
    return plan;
}

}  // namespace

std::vector<NamedPlan> builder_layouts() {
    std::vector<NamedPlan> out;
    out.push_back({"plain", with_two_modules(0x100000)});

    ImageSpec word_sum = with_two_modules(0x100000);
    word_sum.boot.word_sum_flag = true;
    word_sum.boot.sum_block = 0xE7000;  // the data area lies above what the sum bytes cover
    // The same place the default gives for window A: 0xE0000 + 0x8000.
    word_sum.boot.bb_position = 0xE8000;
    out.push_back({"word-sum", word_sum});

    // Copied from word_sum because bb_area_imd counts only with word_sum_flag set.
    ImageSpec imd = word_sum;
    imd.boot.bb_area_imd = true;
    out.push_back({"word-sum-imd", imd});

    ImageSpec split = with_two_modules(0x100000);
    split.boot.split = true;
    out.push_back({"split", split});

    ImageSpec window_b = with_two_modules(0x100000);
    window_b.boot.window = 1;
    // Counted from window B's base, so the signature lands at 0xF0000 + 0x9040 = 0xF9040.
    window_b.boot.signature_offset = 0x9040;
    out.push_back({"window-b", window_b});

    // The sum block in the second last page: the image-sum word lies among the bytes it sums.
    ImageSpec late = window_b;
    late.boot.sum_block = 0x100000 - 0x10000 + 0xE000;
    out.push_back({"sum-block-e000", late});

    ImageSpec none = with_two_modules(0x100000);
    none.boot.present = false;
    none.bs1.present = false;
    out.push_back({"no-signature", none});

    out.push_back({"demo", demo_image_spec()});
    out.push_back({"plain-4m", with_two_modules(0x400000)});
    out.push_back({"repeated-type", repeated_type_plan(0x100000, 40)});
    return out;
}

ImageSpec repeated_type_plan(uint32_t size, unsigned copies) {
    ImageSpec plan = basic_image_spec(size);
    ModuleSpec single;
    single.type_id = 0x4009;
    single.name = "font1.bin";
    single.data = make_font(1);
    plan.modules.push_back(single);
    // Unsigned, so a size below 0x30000 would wrap to a huge room.
    const uint32_t room = size - 0x20000 - 0x10000;
    // The test avoids dividing by zero. For 0x100000 and 40 copies, room is 851968 and per 10649,
    // so both make_code calls get 5324.
    const size_t per = copies ? room / copies / 2 : room;
    for (unsigned i = 0; i < copies; ++i) {
        ModuleSpec font;
        font.type_id = 0x4008;
        font.name = "font.bin";
        font.data = make_code(per / 2, 0x100 + i);
        plan.modules.push_back(font);
        ModuleSpec code;
        code.type_id = 0x402B;
        code.name = "code.bin";
        code.data = make_code(per / 2, 0x9000 + i);
        plan.modules.push_back(code);
    }
    return plan;
}
