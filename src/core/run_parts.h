// The parts of a run that the layers below the operations read without the
// whole run: the boot-on-internet parameters and the finishing marks.
#pragma once
#include <cstdint>

// The nine /BOI parameters of the first switch.
struct BoiParams {
    bool show = false;        // /BOI alone: show the block
    bool set = false;         // nine parameters were given
    bool given[9] = {};
    uint8_t use_dhcp = 1;
    uint8_t server_ip[4] = {};
    uint8_t static_ip[4] = {};
    uint8_t net_mask[4] = {};
    uint8_t gate_way[4] = {};
    uint8_t dns[4] = {};
    uint8_t use_proxy = 0;
    uint8_t proxy_ip[4] = {};
    uint16_t proxy_port = 0;
};

// What the switches leave for the finishing steps at the end of the run.
struct FinishMarks {
    bool top_module_release = false;  // release of /TOPHOLE
    bool block_erase = false;         // release of /NC_CPUCODE
    bool ncpu_mark = false;           // /NC_CPUCODE was handled
    bool ncpu_placed = false;         // /NC_CPUCODE wrote a new block
    bool loop_failed = false;         // the last switch ended the loop by a failure
    bool last_took_argument = false;  // the last switch took the argument after it
};
