#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "firmware/download.h"
#include "ports/code_page.h"
#include "protocol/values.h"
#include "station/unit_record.h"

namespace kestrane::station {

// The files a station run is asked for, by name.
struct InputNames {
    std::string file;        // any file of the set
    std::string params;      // empty: the set's own .ini
    std::string bootImage;   // empty: boards in boot mode are refused
    bool checkImage = true;  // false: an empty file of the set, or an .img that is no FX3 image, is sent all the same
};

// Everything every unit of a run receives, read and checked once before
// any unit is touched. The records' digests are of these bytes, and these
// bytes are what is sent: a file replaced during the run changes neither.
struct StationInputs {
    FirmwareFileBytes img;
    FirmwareFileBytes bit;
    std::string parametersName;
    std::string parametersFileSha256;  // of the bytes the parameters were read from
    ParameterBlock parameters{};       // passed every check of Write Parameters, stamped
    std::optional<FirmwareFileBytes> bootImage;
};

// Refuses a set that is not whole (.img, .bit and a parameter file), a file
// the flash cannot take, parameters that fail any check of Write Parameters,
// and a boot image that would not load. The parameter block is stamped with
// `secondsSinceEpoch`, once for the whole run.
// Parameter files that are neither UTF-16 nor UTF-8 are read in `parameterCodePage`.
Result<StationInputs> LoadStationInputs(const InputNames& names, std::int64_t secondsSinceEpoch,
                                        const CodePage& parameterCodePage);

// Name, size and SHA-256 of bytes held in memory.
FileRecord RecordOf(const FirmwareFileBytes& file);

}  // namespace kestrane::station
