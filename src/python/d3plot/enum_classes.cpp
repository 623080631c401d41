// The d3plot enumerations: result blocks of a state record and the segment
// fields of interface-force and FSIFOR files.
#include "python/d3plot/enum_classes.hpp"

#include "python/registry.hpp"

namespace morvik::py {
namespace {

EnumSpec state_block_spec{
    "StateBlock", "A result block of a d3plot state record.",
    {"Displacement", "Velocity", "Acceleration", "Solid", "ThickShell", "Beam", "Shell"}};
PyTypeObject* state_block_cache = nullptr;

EnumSpec interface_field_spec{"InterfaceField", "A per-segment field of an interface-force (intfor) file.",
                              {"Wear", "Pressure", "Shear", "Force", "Gap"}};
PyTypeObject* interface_field_cache = nullptr;

EnumSpec fsifor_field_spec{
    "FsiforField", "A per-segment value of an FSIFOR file.",
    {"Pressure", "ForceX", "ForceY", "ForceZ", "RelativeVelocity", "VelocityX", "VelocityY", "VelocityZ"}};
PyTypeObject* fsifor_field_cache = nullptr;

}  // namespace

PyTypeObject* state_block_type() { return enum_type(state_block_spec, state_block_cache); }
PyTypeObject* interface_field_type() { return enum_type(interface_field_spec, interface_field_cache); }
PyTypeObject* fsifor_field_type() { return enum_type(fsifor_field_spec, fsifor_field_cache); }

bool from_py(PyObject* obj, StateBlockArg& out) {
    PyTypeObject* type = state_block_type();
    std::size_t index = 0;
    if (!type || !enum_index(obj, type, index)) return false;
    out.value = static_cast<d3plot::StateBlock>(index);
    return true;
}

}  // namespace morvik::py
