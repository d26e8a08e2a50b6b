// A text listing of a whole type repository, for reviewing the catalogue and comparing it with a
// stored listing.
#pragma once

#include <string>

class ZUBTypeRepositoryUse;

// Every category and sub-category in order with every field of each of its types; numbers in the
// classic locale.
std::string catalogue_listing(const ZUBTypeRepositoryUse& repository);
