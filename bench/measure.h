#pragma once

// What every measurement of the benchmark needs: memory figures of its own
// process and a quiet toolkit.

// Peak resident memory of this process so far, in MB.
double peak_mb();

// Resident memory now, in MB; 0 where the system does not tell.
double resident_mb();

// Lets through only the program's own messages: the toolkit's remarks about
// the platform it runs on are not what is measured.
void keep_program_messages_only();

// Chooses the off-screen platform when there is no display to show windows on.
void use_offscreen_without_display();
