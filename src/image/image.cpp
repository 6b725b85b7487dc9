#include "image/image.h"

#include "platform/files.h"

bool image_load(Image& img, const std::string& path) {
    img = Image{};
    img.path = path;
    if (!file_can_open_rw(path)) return false;
    if (!file_read_all(path, img.data)) return false;
    img.on_disk = img.data;
    img.checkpoint = img.data;
    img.loaded = true;
    return true;
}

void image_checkpoint(Image& img) { img.checkpoint = img.data; }

void image_rollback(Image& img) { img.data = img.checkpoint; }

bool image_changed(const Image& img) { return img.loaded && img.data != img.on_disk; }

bool image_write_back(Image& img) {
    if (!image_changed(img)) return true;
    if (!file_replace_atomic(img.path, img.data)) return false;
    img.on_disk = img.data;
    return true;
}
