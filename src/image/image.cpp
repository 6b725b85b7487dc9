#include "image/image.h"

ImageOpen image_load(Image& img, const std::string& path, std::string* why) {
    img = Image{};
    img.path = path;
    switch (file_kind(path, why)) {
        case FileKind::regular: break;
        case FileKind::missing: return ImageOpen::missing;
        case FileKind::directory: return ImageOpen::directory;
        case FileKind::other: return ImageOpen::not_regular;
        case FileKind::unreadable: return ImageOpen::unreadable;
    }
    if (!file_read_all(path, img.data, why)) return ImageOpen::unreadable;
    img.writable = file_can_write(path, &img.write_error);
    img.on_disk = img.data;
    img.checkpoint = img.data;
    img.loaded = true;
    return ImageOpen::ok;
}

void image_checkpoint(Image& img) { img.checkpoint = img.data; }

void image_rollback(Image& img) { img.data = img.checkpoint; }

bool image_changed(const Image& img) { return img.loaded && img.data != img.on_disk; }

bool image_write_back(Image& img, std::string* why) {
    if (!image_changed(img)) return true;
    if (!img.writable) {
        if (why) *why = img.write_error;
        return false;
    }
    if (!file_replace_atomic(img.path, img.data, why)) return false;
    img.on_disk = img.data;
    return true;
}
