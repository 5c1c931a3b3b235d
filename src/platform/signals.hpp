// How the process meets signals that would end it; one implementation file per platform.
#pragma once

// Called once, first thing. An interrupt, termination, hang-up or quit signal puts the terminal
// back as it was before a key was read and removes a temporary file replace_file has named,
// then ends the process by that same signal. A write beyond the file size limit fails with an
// error instead of ending the process. A signal that was ignored when the process started stays
// ignored.
void install_signal_handlers();

// From here on a write to standard output after its reader has gone fails instead of ending
// the process.
void ignore_lost_output_reader();
