// The demo image: 1 MiB with every kind of module, area and marker the tool
// lists, so that one listing shows every kind of row and note.
#pragma once

#include "image_builder.h"

ImageSpec demo_image_spec();
