/* A shared object named like the NVIDIA driver library that carries none of its entry points. */
int zelkorStubCudaLibrary(void) { return 1; }
