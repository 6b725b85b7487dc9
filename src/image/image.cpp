#include "image/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    img.loaded = true;
    return ImageOpen::ok;
}

uint8_t* image_write_span(Image& img, uint64_t at, uint64_t len) {
    if (!span_ok(img.data.size(), at, len)) return nullptr;
    uint8_t* p = img.data.data() + at;
    if (len == 0) return p;
    image_may_write(img);
    // Ranges already kept need nothing more: a compaction announces its whole
    // area once and then writes inside it record by record.
    for (const UndoEntry& e : img.undo)
        if (at >= e.at && at + len <= e.at + e.old.size()) return p;
    img.undo.push_back(UndoEntry{at, Bytes(p, p + len)});
    img.undo_bytes += len;
    return p;
}

void image_fill(Image& img, uint64_t at, uint64_t len, uint8_t value) {
    if (at >= img.data.size()) return;
    len = std::min<uint64_t>(len, img.data.size() - at);
    if (uint8_t* p = image_write_span(img, at, len)) std::memset(p, value, len);
}

void image_may_write(Image& img) {
    img.written = true;
    // Known to differ stays so: at worst equal bytes are written once more,
    // which is safe, and the file is not compared again.
    if (img.changed == 0) img.changed = -1;
}

void image_keep_all(Image& img) {
    image_may_write(img);
    for (const UndoEntry& e : img.undo)
        if (e.at == 0 && e.old.size() == img.data.size()) return;
    img.undo.push_back(UndoEntry{0, img.data});
    img.undo_bytes += img.data.size();
}

void image_checkpoint(Image& img) {
    img.undo.clear();
    img.undo_bytes = 0;
}

void image_rollback(Image& img) {
    // Latest first, so where ranges overlap the oldest bytes win.
    for (auto it = img.undo.rbegin(); it != img.undo.rend(); ++it)
        std::memcpy(img.data.data() + it->at, it->old.data(), it->old.size());
    if (!img.undo.empty()) img.changed = -1;
    image_checkpoint(img);
}

bool image_changed(Image& img) {
    if (!img.loaded || !img.written) return false;
    if (img.changed < 0) img.changed = file_equals(img.path, img.data) ? 0 : 1;
    return img.changed == 1;
}

bool image_write_back(Image& img, std::string* why) {
    if (!image_changed(img)) return true;
    if (!img.writable) {
        if (why) *why = img.write_error;
        return false;
    }
    if (!file_replace_atomic(img.path, img.data, why)) return false;
    img.written = false;
    img.changed = -1;
    return true;
}
