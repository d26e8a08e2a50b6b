// Random (version 4) UUIDs from the operating system's random source.
#pragma once

#include <string>

// 36 characters: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by hyphens.
std::string uuid_v4_text();
