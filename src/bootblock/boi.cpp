/*
 * Finds the "$BOI" parameter block near the end of an image, prints its fields, or overwrites
 * chosen ones in place. Printing and setting both start from the same search and check that the
 * whole block lies inside the image before touching a field. Setting sends its writes through
 * bootext_write, using bootext values read once beforehand.
 */
#include "bootblock/boi.h"

#include "bootblock/bootext.h"
#include "platform/console.h"

namespace {

// Both count in bytes: in a 0x40000 image, matches may start from 0x2A000 up to 0x2FFFF.
constexpr uint64_t kSearchBack = 0x16000, kSearchSpan = 0x6000;

// Field offsets in the block.
enum : uint64_t {
    kUseDhcp = 4,
    kServerIp = 5,
    kStaticIp = 9,
    kNetMask = 13,
    kGateWay = 17,
    kDns = 21,
    kUseProxy = 25,
    kProxyIp = 26,
    kProxyPort = 30,
};

// The format must hold exactly four %u, filled in stored byte order.
void print_address(const char* fmt, const uint8_t* a) { con_printf(fmt, a[0], a[1], a[2], a[3]); }

}  // namespace

uint64_t find_boi_block(const Bytes& img) {
    if (img.size() < kSearchBack) return kBoiNone;
    const uint64_t from = img.size() - kSearchBack;
    // Tries every byte offset, with no alignment assumed; the lowest match wins.
    for (uint64_t p = from; p < from + kSearchSpan; ++p)
        if (bytes_match(img, p, "$BOI", 4)) return p;
    return kBoiNone;
}

void show_boi_parameters(const Bytes& img) {
    con_printf("====================  Boot on internet parameters setting  ====================\n");
    const uint64_t at = find_boi_block(img);
    // The heading is already out by now, so a missing or cut-off block leaves it standing alone.
    if (at == kBoiNone || !span_ok(img.size(), at, kBoiBlockSize)) return;
    const uint8_t* b = img.data() + at;
    con_printf("        Use DHCP = %01Xh\n", b[kUseDhcp]);
    print_address("        Server IP = %u.%u.%u.%u", b + kServerIp);
    print_address("        Static IP = %u.%u.%u.%u\n", b + kStaticIp);
    print_address("        Net Mask  = %u.%u.%u.%u", b + kNetMask);
    print_address("        Gate Way  = %u.%u.%u.%u\n", b + kGateWay);
    print_address("        DNS      = %u.%u.%u.%u", b + kDns);
    con_printf("\n        Use Proxy = %01Xh\n", b[kUseProxy]);
    print_address("        Proxy IP = %u.%u.%u.%u", b + kProxyIp);
    con_printf("        Proxy Port = %04Xh\n", le16(b + kProxyPort));
}

BoiSet set_boi_parameters(Image& image, const BoiParams& p) {
    const Bytes& img = image.data;
    const uint64_t at = find_boi_block(img);
    // A missing block also gives done, with nothing written; only a cut-off one is told apart.
    if (at == kBoiNone) return BoiSet::done;
    if (!span_ok(img.size(), at, kBoiBlockSize)) return BoiSet::cut_off;
    const BootextValues bootext = read_bootext(img, BbssSearch::bs1_window);
    const uint8_t dhcp = p.use_dhcp != 0 ? 1 : 0, proxy = p.use_proxy != 0 ? 1 : 0;
    // Stored low byte first, matching the le16 read when printing: 0x1F90 becomes 90 1F.
    const uint8_t port[2] = {static_cast<uint8_t>(p.proxy_port), static_cast<uint8_t>(p.proxy_port >> 8)};
    const struct {
        uint64_t offset;
        const uint8_t* bytes;
        size_t len;
    } fields[9] = {
        {kUseDhcp, &dhcp, 1},       {kServerIp, p.server_ip, 4}, {kStaticIp, p.static_ip, 4},
        {kNetMask, p.net_mask, 4},  {kGateWay, p.gate_way, 4},   {kDns, p.dns, 4},
        {kUseProxy, &proxy, 1},     {kProxyIp, p.proxy_ip, 4},   {kProxyPort, port, 2},
    };
    // Row k pairs with p.given[k], so the table order is part of the interface: given[5] selects
    // the DNS address. Fields not given keep their bytes.
    for (int k = 0; k < 9; ++k)
        if (p.given[k]) bootext_write(image, bootext, at + fields[k].offset, fields[k].bytes, fields[k].len);
    return BoiSet::done;
}
