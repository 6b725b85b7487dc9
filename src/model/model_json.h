// The image model as one JSON document for scripts ("format": "zarig-list")
// and as a table for people.
#pragma once
#include <string>
#include <vector>

#include "model/image_model.h"

struct Edition;

struct ModelJsonNames {
    std::string program;  // empty: the edition's
    std::string image;    // the image's name as given
    // Per module, in the model's order: members appended to its object, each
    // as written by json_key and a value (", " between them is added). Empty: none.
    std::vector<std::string> module_extra;
};

// `modules` are the model's, or fewer; a model of an image the tool cannot
// read gives the document with its error and no modules.
std::string model_json(const ImageModel& m, const Edition& ed, const ModelJsonNames& names);
// The same as one aligned table for people and grep: the geometry, then a
// row per module with its offsets in hex. Names from the image show their
// control characters as '?'.
std::string model_table(const ImageModel& m, const Edition& ed, const ModelJsonNames& names);

// The document of a file that could not be read.
std::string model_json_unreadable(const Edition& ed, const ModelJsonNames& names, const std::string& error);
