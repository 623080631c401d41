// The evaluator of the card structures' compiled conditions and counts, on
// code words the input writes: any stack depth, jump, constant or slot
// number must give a value or null, never a read outside the code, the
// stack, the constants or the slots.
#include <cstring>
#include <string>

#include "fuzz_input.hpp"
#include "schema/structure.hpp"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    ExprConstants constants;
    constants.values = {ExprValue::of_int(0), ExprValue::of_int(1), ExprValue::of_float(2.5),
                        ExprValue::of_text("TITLE"), ExprValue::of_list(0, 3), ExprValue::of_list(2, 9)};
    constants.list_items = {0, 1, 3, 40};  // the last one names no constant
    std::vector<ExprValue> slots = {ExprValue::of_int(-7), ExprValue::of_float(0.5), ExprValue::of_text("ID"),
                                    ExprValue{}, ExprValue::of_list(1, 2)};
    slots.resize(in.byte() % 6);
    const std::string options[] = {"TITLE", "ID"};

    std::vector<std::uint32_t> code(in.rest().size() / 4);
    if (!code.empty()) std::memcpy(code.data(), data + (size - code.size() * 4), code.size() * 4);
    ExprScope scope;
    scope.slots = slots;
    scope.constants = &constants;
    scope.options = options;
    for (bool more : {false, true}) {
        scope.more = more;
        (void)evaluate(code, scope);
    }
    scope.constants = nullptr;
    (void)evaluate(code, scope);
    return 0;
}
