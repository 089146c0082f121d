#pragma once
// The colours of each tone as the station's faces give them, as JSON for
// the page's browser test: tone -> [background, text].
#include <string>
#include <utility>

#include "station/FixtureFace.h"

namespace servicetest {

inline std::string Colours() {
    std::string json = "{";
    for (const auto& [name, tone] : {std::pair{"idle", station::Tone::Idle}, {"busy", station::Tone::Busy}, {"pass", station::Tone::Pass},
                                     {"fail", station::Tone::Fail}, {"problem", station::Tone::Problem}}) {
        json += std::string(json.size() > 1 ? "," : "") + "\"" + name + "\":[\"" + station::ColoursOf(tone).background +
                "\",\"" + station::ColoursOf(tone).text + "\"]";
    }
    return json + "}";
}

}  // namespace servicetest
