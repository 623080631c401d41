// Everything the module registers, declared in one place. Each binding file
// defines its class type getter or function definition; module.cpp adds them
// in the module's fixed order.
#pragma once

#include "python/frame.hpp"

namespace morvik::py {

// Include tree
PyTypeObject* include_node_type();
extern PyMethodDef parse_include_tree_def;

// Keyword files
PyTypeObject* keyword_file_type();
extern PyMethodDef parse_keyword_file_def;

// Columnar writer
extern PyMethodDef write_keyword_def;
extern PyMethodDef write_rows_def;

// Binout reader and editor
PyTypeObject* binout_type();
extern PyMethodDef parse_binout_def;
PyTypeObject* binout_editor_type();

// d3plot family
PyTypeObject* d3plot_type();
extern PyMethodDef open_d3plot_def;
PyTypeObject* d3plot_writer_type();
PyTypeObject* d3plot_editor_type();
PyTypeObject* intfor_writer_type();
PyTypeObject* state_block_type();
PyTypeObject* interface_field_type();
PyTypeObject* fsifor_field_type();

// Signal processing and injury criteria
extern PyMethodDef resultant_def;
extern PyMethodDef hic_def;
extern PyMethodDef hic15_def;
extern PyMethodDef hic36_def;
extern PyMethodDef clip_def;
extern PyMethodDef severity_index_def;
extern PyMethodDef bric_def;
extern PyMethodDef ubric_def;
extern PyMethodDef vc_def;
extern PyMethodDef nij_def;
extern PyMethodDef nic_def;
extern PyMethodDef tibia_index_def;
extern PyMethodDef cfc_def;
extern PyMethodDef filtfilt_def;
extern PyMethodDef butterworth_def;
extern PyMethodDef integrate_def;
extern PyMethodDef differentiate_def;
extern PyMethodDef decimate_def;
extern PyMethodDef resample_linear_def;

// Validation
PyTypeObject* rule_type();
PyTypeObject* predicate_type();
PyTypeObject* finding_type();
PyTypeObject* report_type();
PyTypeObject* cmp_type();
PyTypeObject* severity_type();

// Deck model
PyTypeObject* deck_type();
PyTypeObject* entity_type();
PyTypeObject* keyword_type();
PyTypeObject* file_type();
extern PyMethodDef parse_deck_def;

// Private, registered after every listed item: the built-in library browser
// behind morvik.library.
extern PyMethodDef library_entry_def;
extern PyMethodDef library_names_def;
extern PyMethodDef table_groups_def;
// The deck walk's flat file list (include tooling and checks).
extern PyMethodDef include_walk_def;
extern PyMethodDef d3plot_array_docs_def;
extern PyMethodDef locate_field_def;
extern PyMethodDef block_references_def;
extern PyMethodDef block_cards_def;
// Rebuilds pickled rules, predicates, findings and reports.
extern PyMethodDef unpickle_def;
// Every binding's signature record, for the stub check.
extern PyMethodDef signatures_def;

}  // namespace morvik::py
