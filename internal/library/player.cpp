/*
 * Converts a Player to and from JSON, with both directions driven by one field table so that they
 * can't disagree on a key.
 */
#include "internal/library/player.h"

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::library {

namespace {

using base::Field, base::kOmitEmpty;

// Name, instruments, sings, voice and monitor are written even when empty; the kOmitEmpty ones are
// left out then. A new Player field needs an entry here to reach the JSON.
constexpr auto kPlayerFields = base::Fields(
    Field("name", &Player::Name, ""), Field("instruments", &Player::Instruments, ""),
    Field("sings", &Player::Sings, ""), Field("voice", &Player::Voice, ""), Field("monitor", &Player::Monitor, ""),
    Field("mic", &Player::Mic, kOmitEmpty, ""), Field("phantom", &Player::Phantom, kOmitEmpty, ""),
    Field("vox_via", &Player::VoxVia, kOmitEmpty, ""), Field("vox_stereo", &Player::VoxStereo, kOmitEmpty, ""),
    Field("notes", &Player::Notes, kOmitEmpty, ""), Field("phone", &Player::Phone, kOmitEmpty, ""));

}  // namespace

void to_json(base::Json& j, const Player& v) { base::ToJSONWith(j, v, kPlayerFields); }
void from_json(const base::Json& j, Player& v) { base::FromJSONWith(j, v, kPlayerFields); }

}  // namespace tovanel::library
