// The JSON form of what `qpa check` finds: one document, every step under its own key.
#pragma once

#include <ostream>

#include "qpa/check_model.h"

// Writes |findings| to |out| as one JSON document and a newline.
void writeCheckJson(const CheckFindings& findings, std::ostream& out);
