/*
 * Asks the processor at run time which pixel loops it can run, and settles Best on one of them.
 * Best and Portable pass on any processor, so resolving always ends in a kernel that runs.
 */
#include "packed/classifierKernel.h"

#include <initializer_list>

bool kernelSupported(ClassifierKernel kernel) {
    switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
        case ClassifierKernel::Vbmi:
            return kernelSupported(ClassifierKernel::Avx512) &&
                   __builtin_cpu_supports("avx512vbmi");
        case ClassifierKernel::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        case ClassifierKernel::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        case ClassifierKernel::Vbmi:
        case ClassifierKernel::Avx512:
        case ClassifierKernel::Avx2:
            return false;
#endif
        case ClassifierKernel::Best:
        case ClassifierKernel::Portable:
            break;
    }
    return true;
}

ClassifierKernel resolvedKernel(ClassifierKernel kernel) {
    if (kernel != ClassifierKernel::Best) return kernel;
    // From the most demanding down: wherever Vbmi is supported Avx512 is too, so testing Avx512
    // first would never pick Vbmi.
    for (const ClassifierKernel vector :
         {ClassifierKernel::Vbmi, ClassifierKernel::Avx512, ClassifierKernel::Avx2}) {
        if (kernelSupported(vector)) return vector;
    }
    return ClassifierKernel::Portable;
}
