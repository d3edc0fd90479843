// The text form of what `qpa check` finds: one line a step, then the notes and the result.
#pragma once

#include <ostream>

#include "qpa/check_model.h"

// Writes |findings| to |out| as text.
void writeCheckText(const CheckFindings& findings, std::ostream& out);
