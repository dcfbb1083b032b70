/*
 * Gives the floorplan types their JSON form, one to_json and from_json pair for a type, with the
 * work passed straight on to base::ToJSON and base::FromJSON. The JSON library finds such
 * functions by argument-dependent lookup, so they have to stand in the namespace of the types they
 * convert. Turning a plan into a base::Json value, or decoding one from text, therefore lands here
 * without a direct call. No state is kept between calls, so the order of the pairs doesn't matter.
 */
#include "internal/base/record_json.h"
#include "internal/stage/floor/floorplan.h"

namespace tovanel::stage::floor {

void to_json(base::Json& j, const Point& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Point& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorScale& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorScale& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorDim& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorDim& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const DropPoint& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DropPoint& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RoomPlace& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RoomPlace& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const ConsolePoint& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ConsolePoint& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const ConsoleModel& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ConsoleModel& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorArea& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorArea& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorItem& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorItem& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorCable& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorCable& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const CableSlack& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, CableSlack& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const FloorSquare& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, FloorSquare& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const OutputNote& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, OutputNote& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Space& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Space& v) { base::FromJSON(j, v); }
// Duplicating a floorplan goes through this pair, out to text and back. A field that the JSON form
// leaves out is then missing from the duplicate as well as from the file.
void to_json(base::Json& j, const Floorplan& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Floorplan& v) { base::FromJSON(j, v); }

}  // namespace tovanel::stage::floor
