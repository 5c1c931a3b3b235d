// What the services say of names: what is under one, and what ends a folder's name in it.
#pragma once

// What is under a name, a final symbolic link not followed: nothing, a folder (or a link to
// one), something else (a link included), or a link whose target is missing.
enum class PathPresence { absent, present, folder, dangling_link };

// The characters that end a folder's name in a path: "/", and on Windows "\" as well.
const char* path_separators();
