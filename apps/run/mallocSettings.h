#pragma once

// Keeps the buffers of whole frames in the heap of one arena, freed and reused, rather than mapped
// afresh for every frame: FFmpeg's reader allocates every packet (a raw frame's size) on the
// reading thread, whose own arena could not hold one over 64 MB and would map it, and glibc maps
// anything over 32 MB, faulting in every page of it frame after frame. Called once at the start
// of a program, before its threads start. Changes glibc's malloc for the whole process.
void keepFrameBuffersInTheHeap();
