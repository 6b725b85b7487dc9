#include "image/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>


namespace {

uint64_t entry_len(const UndoEntry& e) { return e.in_file ? e.in_file : e.old.size(); }

// Adds [b, e) to the ranges that may differ from the file.
void mark_dirty(Image& img, uint64_t b, uint64_t e) {
    if (b >= e) return;
    auto& d = img.dirty;
    // The first range that ends at or after b: it and those after it that
    // start at or before e merge with the new one.
    auto first = std::lower_bound(d.begin(), d.end(), b, [](const ByteRange& r, uint64_t v) { return r.end < v; });
    auto last = first;
    while (last != d.end() && last->begin <= e) {
        b = std::min(b, last->begin);
        e = std::max(e, last->end);
        ++last;
    }
    if (first == last) {
        d.insert(first, ByteRange{b, e});
        return;
    }
    *first = ByteRange{b, e};
    d.erase(first + 1, last);
}

// Keeps [at, at + len) for a rollback: bytes no switch changed since the
// file was read are only noted, the rest copied.
void keep_range(Image& img, uint64_t at, uint64_t len) {
    const uint64_t end = at + len;
    const uint8_t* base = img.data.data();
    // Bytes built in memory have no file to come back from.
    if (!img.loaded) {
        img.undo.push_back(UndoEntry{at, Bytes(base + at, base + end)});
        img.undo_bytes += len;
        return;
    }
    auto it = std::lower_bound(img.dirty.begin(), img.dirty.end(), at,
                               [](const ByteRange& r, uint64_t v) { return r.end <= v; });
    uint64_t p = at;
    while (p < end) {
        const bool in_dirty = it != img.dirty.end() && it->begin <= p;
        const uint64_t stop = in_dirty ? std::min(end, it->end) : std::min(end, it != img.dirty.end() ? it->begin : end);
        if (in_dirty) {
            img.undo.push_back(UndoEntry{p, Bytes(base + p, base + stop)});
            img.undo_bytes += stop - p;
            ++it;
        } else {
            UndoEntry e{p, {}};
            e.in_file = stop - p;
            img.undo.push_back(std::move(e));
        }
        p = stop;
    }
    mark_dirty(img, at, end);
}

// A rollback that cannot read the file back leaves the image half restored:
// it must never reach the file.
bool restore_failed(Image& img, const std::string& why, std::string* message) {
    img.restore_failed = true;
    img.undo.clear();
    img.undo_bytes = 0;
    if (message)
        *message = "Can't read " + img.path + " back to undo the failed switch: " + why +
                   "; the file is left as it was before this run.";
    return false;
}

}  // namespace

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
    // Ranges already kept need nothing more, unless a move came since: its
    // undo reads the bytes where they went.
    for (auto it = img.undo.rbegin(); it != img.undo.rend() && it->moved == 0; ++it)
        if (at >= it->at && at + len <= it->at + entry_len(*it)) return p;
    keep_range(img, at, len);
    return p;
}

bool image_keep(Image& img, uint64_t at, uint64_t len) { return image_write_span(img, at, len) != nullptr; }

const uint8_t* image_keep_copy(Image& img, uint64_t at, uint64_t len) {
    if (!span_ok(img.data.size(), at, len)) return nullptr;
    image_may_write(img);
    const uint8_t* p = img.data.data() + at;
    img.undo.push_back(UndoEntry{at, Bytes(p, p + len)});
    img.undo_bytes += len;
    mark_dirty(img, at, at + len);
    // Moving the entries moves each buffer whole, so the bytes stay where they are.
    return img.undo.back().old.data();
}

void image_move_down(Image& img, uint64_t to, uint64_t from, uint64_t len) {
    if (len == 0 || to >= from || !span_ok(img.data.size(), from, len)) return;
    image_may_write(img);
    uint8_t* base = img.data.data();
    std::memmove(base + to, base + from, len);
    // The caller may erase what the move leaves behind as well.
    mark_dirty(img, to, from + len);
    UndoEntry e{to, {}};
    e.from = from;
    e.moved = len;
    img.undo.push_back(std::move(e));
}

bool image_write(Image& img, uint64_t at, const void* data, uint64_t len) {
    uint8_t* p = image_write_span(img, at, len);
    if (p && len) std::memcpy(p, data, len);
    return p != nullptr;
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

void image_checkpoint(Image& img) {
    img.undo.clear();
    img.undo_bytes = 0;
}

bool image_rollback(Image& img, std::string* message) {
    // Latest first, so where ranges overlap the oldest bytes win.
    uint8_t* base = img.data.data();
    std::string why;
    for (auto it = img.undo.rbegin(); it != img.undo.rend(); ++it) {
        if (it->moved)
            std::memmove(base + it->from, base + it->at, it->moved);
        else if (it->in_file) {
            if (!file_read_at(img.path, img.data.size(), it->at, base + it->at, it->in_file, &why))
                return restore_failed(img, why, message);
        } else
            std::memcpy(base + it->at, it->old.data(), it->old.size());
    }
    if (!img.undo.empty()) img.changed = -1;
    image_checkpoint(img);
    return true;
}

bool image_changed(Image& img) {
    if (!img.loaded || !img.written) return false;
    if (img.changed < 0) img.changed = file_equals(img.path, img.data) ? 0 : 1;
    return img.changed == 1;
}

void image_written_outside(Image& img) {
    image_may_write(img);
    img.dirty.assign(1, ByteRange{0, img.data.size()});
}

bool image_write_back(Image& img, std::string* why) {
    if (img.restore_failed) {
        if (why) *why = "a failed switch could not be undone";
        return false;
    }
    if (!image_changed(img)) return true;
    if (!img.writable) {
        if (why) *why = img.write_error;
        return false;
    }
    if (!file_replace_atomic(img.path, img.data, why)) return false;
    img.written = false;
    img.changed = -1;
    img.dirty.clear();  // the file holds these bytes now
    return true;
}
