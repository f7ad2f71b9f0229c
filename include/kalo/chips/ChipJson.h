#pragma once
// A chip type, a reading and a change as JSON, written one way for every front end that speaks
// JSON (the web panel, Python's kalo.chips, the C interface).
//
// A type: {"name", "title", "label", "first_address", "last_address", "default_address",
//   "addresses_filled", "read_on_schedule", "conversion_ms", "write_ms",
//   "registers": [{"name", "command", "size", "writable", "wears", "latch", "encoding",
//                  "description", "fields": [{"name", "shift", "width", "writable",
//                  "description", "values": [{"value", "name"}]}]}],
//   "measurements": [{"name", "title", "quantity", "unit", "unit_name", "minimum", "maximum",
//                     "resolution", "register"}],
//   "limits": [{"name", "title", "measurement", "register", "step", "wears"}],
//   "pins": {"name", "count", "drivable", "latch"} or null,
//   "commands": [{"name", "title", "description", "done"}],
//   "settings": [{"name", "title", "description", "unit", "minimum", "maximum", "default"}],
//   "memory": {"size", "wears"} or null}
//
// A reading: {"type", "address", "time" (ms since the epoch),
//   "values": {NAME: {"value", "unit"}}, "registers": {NAME: {"raw", and "value" as the
//   encoding reads it (°C, the signed code) or "fields": {FIELD: value}}},
//   "started", "note", "found": {NAME: raw}, "contents": [bytes] (a chip with memory)}
//
// A change, one of:
//   {"limit": NAME, "value": V}               V in the limit's unit
//   {"register": NAME, "value": V}            the whole register
//   {"register": NAME, "field": F, "value": V}
//   {"register": NAME, "fields": {F: V, ...}}  in one write
//   {"register": NAME, "bit": B, "value": 0|1}
//   {"pin": P, "value": 0|1}
//   {"port": V}
//   {"command": NAME}
//   {"memory": OFFSET, "bytes": [B, ...]}
// where a number may be a JSON number or text as a user typed it ("0x1F", "28.5"), read as every
// typed number is (kalo/NumberText.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "kalo/Export.h"
#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"

namespace kalo::chips {

KALO_EXPORT std::string typeJson(const ChipType& type);
/// Every type of the catalog, a list of typeJson()'s objects.
KALO_EXPORT std::string catalogJson();

KALO_EXPORT std::string readingJson(const ChipType& type, std::uint8_t address,
                                    const Reading& reading);

/// The change `request` asks for; throws kalo::Error CHIP_VALUE_OUT_OF_RANGE naming what is
/// wrong with it (not JSON, no known form, a value that is no number).
KALO_EXPORT Change changeFromJson(std::string_view request);

/// {"register": NAME, "raw": V}, or {} for a change that wrote no register.
KALO_EXPORT std::string changedJson(const Changed& changed);

}  // namespace kalo::chips
