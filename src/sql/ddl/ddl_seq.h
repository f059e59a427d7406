// CREATE SEQUENCE and ALTER SEQUENCE, each run in the DDL frame
// (ddl_frame.h): their option lists read into the values the catalog's
// sequences take (catalog/seq/cata_seq.h). DROP SEQUENCE goes through
// ddl_drop.
#pragma once

struct Node;

void ddl_cre_sequence(Node* stmt);
void ddl_alt_sequence(Node* stmt);
