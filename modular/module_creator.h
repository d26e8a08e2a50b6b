// The factory of a module type: takes a creation text, answers a new record or null.
#pragma once

struct ModuleRecord;

typedef ModuleRecord* (*ModuleCreator)(const char* creation_text);
