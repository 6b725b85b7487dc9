// The manual page of either program, in man(7) form, written from the
// edition's own switch table so that the page and the program cannot drift apart.
#pragma once
#include <string>

struct Edition;

std::string man_page(const Edition& ed);
