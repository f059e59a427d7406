// The table of built-in type descriptors and the services the types layer
// lends to the runtime below it (reading value-cell arguments of error
// messages, converting log and reply texts, the threads' default set).
#pragma once

// Calls the builder of every built-in type once and stores each descriptor
// in sys_dtypes under its type id.
void init_dtype_tab();

// Registers the types layer's hooks with the runtime; called at start-up
// after the character sets are loaded.
void init_type_hooks();
