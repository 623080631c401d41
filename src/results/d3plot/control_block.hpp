// The control block of a d3plot or intfor database and the layout derived
// from it: where the geometry sections lie in the first file and how long
// one state record is. Shared by the reader, the writers' tests and the
// family editor, which all locate data through these numbers.
#pragma once

#include <cstdint>

#include "platform/error.hpp"
#include "results/d3plot/words.hpp"

namespace morvik::d3plot {

struct ControlBlock {
    unsigned word_size = 4;

    // Words as stored (sign-extended).
    std::int64_t filetype = 0;  // 1 d3plot, 4 intfor
    std::int64_t ndim = 0;
    std::int64_t it = 0;
    std::int64_t iu = 0;
    std::int64_t iv = 0;
    std::int64_t ia = 0;
    std::int64_t maxint = 0;
    std::int64_t npefg = 0;
    std::int64_t idtdt = 0;
    std::int64_t ioshl[4] = {};  // output flags of stresses, plastic strain, shell forces, thickness and energy

    // Counts (negative words count as 0, except where noted).
    std::uint64_t numnp = 0;
    std::uint64_t nglbv = 0;
    std::uint64_t nel8 = 0;        // magnitude of the stored word
    bool ten_node_solids = false;  // the stored NEL8 was negative
    std::uint64_t nv3d = 0;
    std::uint64_t nel2 = 0;
    std::uint64_t nv1d = 0;
    std::uint64_t nel4 = 0;
    std::uint64_t nv2d = 0;  // magnitude of the stored word
    bool fsifor = false;     // the stored NV2D was negative
    std::uint64_t nmsph = 0;
    std::uint64_t narbs = 0;
    std::uint64_t nelt = 0;
    std::uint64_t nv3dt = 0;
    std::uint64_t ialemat = 0;
    std::uint64_t nmmat = 0;
    std::uint64_t nel48 = 0;
    std::uint64_t neiph = 0;   // history values per solid integration point
    std::uint64_t neips = 0;   // history values per shell or thick-shell layer
    std::uint64_t neipb = 0;   // history values per beam (extended word 67)
    std::uint64_t extra = 0;
    // Words 64 to 79 of the extended control block (0 past EXTRA): NEL20,
    // NT3D, NEL27, NEIPB, NEL21P, NEL15T, SOLENG, NEL20T, NEL40P, NEL64,
    // QUADR, CUBIC, TSHENG, NBRANCH, PENOUT, ENGOUT.
    std::int64_t extended[16] = {};
    std::uint64_t segment_counts[5] = {};  // Wear, Pressure, Shear, Force, Gap
    std::uint64_t solid_extra = 0;         // values stored before each solid's (word 65)
    std::uint64_t numrbe = 0;              // rigid shells, without state values

    // Derived.
    std::uint64_t coords_per_node = 3;   // 2 for a two-dimensional model
    std::uint64_t thermal_per_node = 0;  // T
    std::uint64_t extra_per_node = 0;    // X: mass scaling and time-step values
    std::uint64_t sph_values_per_node = 0;
    bool has_airbags = false;
    std::uint64_t airbag_geometry = 0;   // G0
    std::uint64_t particle_values = 0;   // G1
    std::uint64_t particles = 0;         // G2
    std::uint64_t airbag_values = 0;     // G3
    std::uint64_t airbags = 0;           // NPEFG mod 1000
    std::uint64_t road_surfaces = 0;
    std::uint64_t rigid_bodies = 0;

    // Word positions in the first file.
    std::uint64_t material_types_start = 0;  // NUMRBE, when NDIM is 5 or 7
    std::uint64_t sph_flags_start = 0;       // the SPH flag section's length word, when NMSPH > 0
    std::uint64_t sph_nodes_start = 0;       // NMSPH pairs of node and material numbers
    std::uint64_t rigid_bodies_start = 0;    // the rigid-body section's count word, when NDIM is 8 or 9
    std::uint64_t geometry_start = 0;  // the initial node coordinates
    std::uint64_t solids_start = 0;
    std::uint64_t thick_shells_start = 0;
    std::uint64_t beams_start = 0;
    std::uint64_t shells_start = 0;
    std::uint64_t numbering_start = 0;  // the user-numbering section
    std::uint64_t geometry_end = 0;     // the first state

    std::uint64_t state_words = 0;
    std::uint64_t state_bytes = 0;

    bool is_interface_force() const { return filetype == 4; }
    // Shells that carry values in each state.
    std::uint64_t shells_with_values() const { return nel4 > numrbe ? nel4 - numrbe : 0; }
    std::uint64_t geometry_start_byte() const { return geometry_start * word_size; }
    std::uint64_t geometry_end_byte() const { return geometry_end * word_size; }
};

// Word size from the first file: 4 when word 15 read as int32 is a valid
// NDIM (2 to 9), else 8 when it is as int64.
Result<unsigned> detect_word_size(FileView first);

// Decodes the control block of the first file and runs the layout scan.
// Every count is checked: sizes that overflow 64 bits are an error, never a
// wrapped offset. Words the scan needs that lie past the end of the file
// read as 0; the file itself is never read outside its bytes.
Result<ControlBlock> read_control_block(FileView first);

// Messages shared by the d3plot reader and editor.
Error unknown_word_size_error();
Error corrupt_control_error(const std::string& detail);

}  // namespace morvik::d3plot
