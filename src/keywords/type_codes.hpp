// Reference fields whose kind another field chooses.
//
// Many keywords name "a part or a part set" (or a node, a node set, a
// segment set, ...) with an id field and a type code beside it on the same
// card: *ALE_COUPLING_NODAL_CONSTRAINT STRSID with STRSTY (0 a part set, 1 a
// part), a contact's SURFA with SURFATYP. The keyword data marks such an id
// with a list of kinds, or not at all; read that way, a part id passed as
// STRSID is "an undefined set" and a node set named by N1 of
// *FREQUENCY_DOMAIN_FRF is "never referenced". The solver reads the code.
//
// The table below lists every such pair of the library, found from the
// keyword data (fields named ...TYP / ...TYPE beside a reference on one
// card) and checked against the solver's documentation of the codes:
//
//   keywords                              id field / type field      codes
//   CONTACT_... (list-marked ids only)    SURFA/SURFATYP,            0 SegmentSet, 1 ShellSet,
//                                         SURFB/SURFBTYP,            2 PartSet, 3 Part,
//                                         SID1/TYPE1, SID2/TYPE2     4 NodeSet, 6 PartSet
//                                                                    (5: every part, no id)
//   ALE_COUPLING_NODAL_...                STRSID/STRSTY,             0 PartSet, 1 Part
//                                         ALESID/ALESTY
//   CONSTRAINED_LAGRANGE_IN_SOLID         LSTRSID/LSTRSTYP           0 PartSet, 1 Part, 2 NodeSet
//                                         ALESID/ALESTYP             0 PartSet, 1 Part
//   CONSTRAINED_LAGRANGE_IN_SOLID_EDGE(S) SLAVE/SSTYP, MASTER/MSTYP  0 PartSet, 1 Part
//   ALE_STRUCTURED_FSI                    LSTRSID/LSTRSTYP,          0 PartSet, 1 Part
//                                         ALESID/ALESTYP
//   ALE_FSI_PROJECTION                    LAGSID/LSIDTYP,            0 PartSet, 1 Part
//                                         ALESID/ASIDTYP
//   CONSTRAINED_BEAM_IN_SOLID...          BSIDE/BSTYP, SSID/SSTYP    0 PartSet, 1 Part
//   CONSTRAINED_SHELL_IN_SOLID...         SHSID/SHSTYP, SSID/SSTYP   0 PartSet, 1 Part
//   DEFINE_BEAM_SOLID_COUPLING            LSTRID/LSTRTYPE,           0 PartSet, 1 Part
//                                         MSOLIDM/SOLTYPE
//   DEFINE_SPH_TO_SPH_COUPLING            SSID/SSTYP, MSID/MSTYP     0 PartSet, 1 Part
//   DEFINE_SPH_DE_COUPLING                SPHID/SPHTYP, DESID/DESTYP 0 PartSet, 1 Part
//   FREQUENCY_DOMAIN_FRF                  N1/N1TYP, N2/N2TYP         0 Node, 1 NodeSet, 2 SegmentSet
//   FREQUENCY_DOMAIN_RANDOM_VIBRATION_    PID/PTYPE                  0 Part, 1 PartSet
//   FATIGUE
//
// and pairs whose codes the solver's documentation leaves unclear to us,
// whose ids are therefore not checked (a wrong guess would report valid
// decks): DEFINE_DE_TO_SURFACE_COUPLING / _TRANSDUCER, DEFINE_DE_TO_BEAM_
// COUPLING, DEFINE_DE_TO_SURFACE_TIED (SLAVE/STYPE, MASTER/MTYPE),
// DEFINE_DE_MASSFLOW_PLANE, DEFINE_SPH_MASSFLOW_PLANE, DEFINE_SPH_VICINITY_
// SENSOR (PRTCLSID/PTYPE, SURFSID/STYPE), DEFORMABLE_TO_RIGID(_AUTOMATIC)
// (PID/PTYPE),
// DEFINE_FP_TO_SURFACE_COUPLING (FP/FPTYPE, SURF/SURFTYPE), INTERFACE_DE_
// HBOND (PID1/PTYPE1, PID2/PTYPE2), DEFINE_BOX_DRAWBEAD (SID/STYPE).
//
// A code outside a pair's list names nothing that is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "schema/type_codes.hpp"

namespace morvik {

// The pair whose id field is `id_field` in entry `entry` (its library name,
// upper case), as (type field name, codes), or nothing. `marked` says
// whether the keyword data marks the id with a list of kinds: the contact
// pairs apply only then (other contact keywords use SID1 / TYPE1 for other
// things).
struct TypeCodePair {
    std::string_view type_field;
    TypeCodes codes;
};
std::optional<TypeCodePair> type_code_pair(std::string_view entry, std::string_view id_field, bool marked);

}  // namespace morvik
