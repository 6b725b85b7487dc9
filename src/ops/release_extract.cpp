#include "ops/operations.h"

OpResult release_extract(Run& run, Request& req) {
    return op_absent(run, req, req.keyword == Keyword::release ? "release" : "extract");
}
