// Identifiers of the program's Windows resources, shared by the resource script and the code.
#pragma once

// The program's icon: the first icon of the file, which the file manager shows for the program.
#define QUELVOR_ICON_RESOURCE 1
