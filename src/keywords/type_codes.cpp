#include "keywords/type_codes.hpp"

#include <iterator>

#include "parser/ascii.hpp"
#include "parser/cards.hpp"

namespace morvik {

namespace {

using K = EntityKind;
using Code = TypeCodes::Code;

constexpr Code kContact[] = {{0, K::SegmentSet}, {1, K::ShellSet}, {2, K::PartSet},
                             {3, K::Part},       {4, K::NodeSet},  {6, K::PartSet}};
constexpr Code kPartSetOrPart[] = {{0, K::PartSet}, {1, K::Part}};
constexpr Code kPartSetPartOrNodeSet[] = {{0, K::PartSet}, {1, K::Part}, {2, K::NodeSet}};
constexpr Code kPartOrPartSet[] = {{0, K::Part}, {1, K::PartSet}};
constexpr Code kNodeOrSet[] = {{0, K::Node}, {1, K::NodeSet}, {2, K::SegmentSet}};

template <std::size_t N>
constexpr TypeCodes codes(const Code (&c)[N]) {
    return TypeCodes{c, static_cast<std::uint32_t>(N)};
}
constexpr TypeCodes kUnknown{};

struct Row {
    std::string_view keyword;  // the entry, or the stem of a family of entries (KEYWORD_...)
    std::string_view id_field;
    std::string_view type_field;
    TypeCodes codes;
    bool marked_only = false;
};

constexpr Row kRows[] = {
    {"CONTACT", "SURFA", "SURFATYP", codes(kContact), true},
    {"CONTACT", "SURFB", "SURFBTYP", codes(kContact), true},
    {"CONTACT", "SID1", "TYPE1", codes(kContact), true},
    {"CONTACT", "SID2", "TYPE2", codes(kContact), true},
    {"ALE_COUPLING_NODAL", "STRSID", "STRSTY", codes(kPartSetOrPart)},
    {"ALE_COUPLING_NODAL", "ALESID", "ALESTY", codes(kPartSetOrPart)},
    {"CONSTRAINED_LAGRANGE_IN_SOLID", "LSTRSID", "LSTRSTYP", codes(kPartSetPartOrNodeSet)},
    {"CONSTRAINED_LAGRANGE_IN_SOLID", "ALESID", "ALESTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_LAGRANGE_IN_SOLID_EDGE", "SLAVE", "SSTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_LAGRANGE_IN_SOLID_EDGE", "MASTER", "MSTYP", codes(kPartSetOrPart)},
    {"ALE_STRUCTURED_FSI", "LSTRSID", "LSTRSTYP", codes(kPartSetOrPart)},
    {"ALE_STRUCTURED_FSI", "ALESID", "ALESTYP", codes(kPartSetOrPart)},
    {"ALE_FSI_PROJECTION", "LAGSID", "LSIDTYP", codes(kPartSetOrPart)},
    {"ALE_FSI_PROJECTION", "ALESID", "ASIDTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_BEAM_IN_SOLID", "BSIDE", "BSTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_BEAM_IN_SOLID", "SSID", "SSTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_SHELL_IN_SOLID", "SHSID", "SHSTYP", codes(kPartSetOrPart)},
    {"CONSTRAINED_SHELL_IN_SOLID", "SSID", "SSTYP", codes(kPartSetOrPart)},
    {"DEFINE_BEAM_SOLID_COUPLING", "LSTRID", "LSTRTYPE", codes(kPartSetOrPart)},
    {"DEFINE_BEAM_SOLID_COUPLING", "MSOLIDM", "SOLTYPE", codes(kPartSetOrPart)},
    {"DEFINE_SPH_TO_SPH_COUPLING", "SSID", "SSTYP", codes(kPartSetOrPart)},
    {"DEFINE_SPH_TO_SPH_COUPLING", "MSID", "MSTYP", codes(kPartSetOrPart)},
    {"DEFINE_SPH_DE_COUPLING", "SPHID", "SPHTYP", codes(kPartSetOrPart)},
    {"DEFINE_SPH_DE_COUPLING", "DESID", "DESTYP", codes(kPartSetOrPart)},
    {"FREQUENCY_DOMAIN_FRF", "N1", "N1TYP", codes(kNodeOrSet)},
    {"FREQUENCY_DOMAIN_FRF", "N2", "N2TYP", codes(kNodeOrSet)},
    // The S-N card names a part or a part set; element-set codes are left unchecked.
    {"FREQUENCY_DOMAIN_RANDOM_VIBRATION_FATIGUE", "PID", "PTYPE", codes(kPartOrPartSet)},
    // Codes not known: not checked.
    {"DEFINE_DE_TO_SURFACE_COUPLING", "SLAVE", "STYPE", kUnknown},
    {"DEFINE_DE_TO_SURFACE_COUPLING", "MASTER", "MTYPE", kUnknown},
    {"DEFINE_DE_TO_BEAM_COUPLING", "SLAVE", "STYPE", kUnknown},
    {"DEFINE_DE_TO_BEAM_COUPLING", "MASTER", "MTYPE", kUnknown},
    {"DEFINE_DE_TO_SURFACE_TIED", "SLAVE", "STYPE", kUnknown},
    {"DEFINE_DE_TO_SURFACE_TIED", "MASTER", "MTYPE", kUnknown},
    {"DEFINE_DE_MASSFLOW_PLANE", "PRTCLSID", "PTYPE", kUnknown},
    {"DEFINE_DE_MASSFLOW_PLANE", "SURFSID", "STYPE", kUnknown},
    {"DEFINE_SPH_MASSFLOW_PLANE", "PRTCLSID", "PTYPE", kUnknown},
    {"DEFINE_SPH_MASSFLOW_PLANE", "SURFSID", "STYPE", kUnknown},
    {"DEFINE_SPH_VICINITY_SENSOR", "PRTCLSID", "PTYPE", kUnknown},
    {"DEFINE_SPH_VICINITY_SENSOR", "SURFSID", "STYPE", kUnknown},
    {"DEFORMABLE_TO_RIGID", "PID", "PTYPE", kUnknown},
    {"DEFINE_FP_TO_SURFACE_COUPLING", "FP", "FPTYPE", kUnknown},
    {"DEFINE_FP_TO_SURFACE_COUPLING", "SURF", "SURFTYPE", kUnknown},
    {"INTERFACE_DE_HBOND", "PID1", "PTYPE1", kUnknown},
    {"INTERFACE_DE_HBOND", "PID2", "PTYPE2", kUnknown},
    {"DEFINE_BOX_DRAWBEAD", "SID", "STYPE", kUnknown},
};

// The entry is `keyword` or one of its family (`keyword` then '_').
bool names(std::string_view entry, std::string_view keyword) {
    if (entry.size() < keyword.size() || entry.substr(0, keyword.size()) != keyword) return false;
    return entry.size() == keyword.size() || entry[keyword.size()] == '_';
}

}  // namespace

std::optional<TypeCodePair> type_code_pair(std::string_view entry, std::string_view id_field, bool marked) {
    for (const Row& row : kRows) {
        if (row.marked_only && !marked) continue;
        if (names(entry, row.keyword) && ascii_iequals(trim_field(id_field), row.id_field))
            return TypeCodePair{row.type_field, row.codes};
    }
    return std::nullopt;
}

}  // namespace morvik
