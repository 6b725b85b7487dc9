#include "content/jpeg_logo.h"

#include <algorithm>

#include "content/content_io.h"

Bytes wrap_jpeg(const Bytes& jpeg) {
    // The buffer starts as zeros, so copying the picture behind the prefix leaves the prefix
    // ready.
    Bytes out(kJpegPrefix + jpeg.size(), 0);
    std::copy(jpeg.begin(), jpeg.end(), out.begin() + kJpegPrefix);
    return out;
}

Bytes unwrap_jpeg(const Bytes& content) {
    if (content.size() <= kJpegPrefix) return {};
    return Bytes(content.begin() + kJpegPrefix, content.end());
}

bool wrap_jpeg(const std::string& input, const std::string& output) {
    Bytes jpeg;
    if (content_output_is_input(input, output) || !content_read_input(input, jpeg)) return false;
    return content_write_output(output, wrap_jpeg(jpeg));
}

int unwrap_jpeg(const std::string& path) {
    Bytes content;
    if (!content_read_input(path, content)) return 0;
    return unwrap_jpeg(path, content);
}

int unwrap_jpeg(const std::string& path, const Bytes& content) {
    return content_replace_via(path, kJpegUnwrapFile, unwrap_jpeg(content)) ? 1 : 0;
}

bool copy_gif(const std::string& input, const std::string& output) {
    Bytes gif;
    if (content_output_is_input(input, output) || !content_read_input(input, gif)) return false;
    return content_write_output(output, gif);
}
