#pragma once

// Which loop classifies the pixels. Every kernel gives the same masks, bit for bit.
enum class ClassifierKernel {
    Best,      // AVX-512 VBMI where the processor has it, else AVX-512, else AVX2, else portable
    Vbmi,      // AVX-512 F, BW and VBMI: the presets in 8-bit lanes, other bands as Avx512
    Avx512,    // AVX-512 F and BW
    Avx2,      // AVX2
    Portable,  // the portable loop
};

// Whether this processor runs the kernel; Best and Portable run everywhere.
bool kernelSupported(ClassifierKernel kernel);
// The kernel that Best stands for on this processor; any other kernel stays as it is.
ClassifierKernel resolvedKernel(ClassifierKernel kernel);
