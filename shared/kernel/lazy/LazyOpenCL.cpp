// The OpenCL calls of the plug-ins (the devices' check and the OpenCL frame buffers), forwarded to
// the OpenCL loader (ocl-icd) loaded on the first call (dlopen of its absolute path,
// VOP_LIBOPENCL_FILE): loading a plug-in does not map it. When it cannot be loaded there is no
// platform (CL_PLATFORM_NOT_FOUND_KHR, as the loader reports without one) and every other call
// answers CL_INVALID_VALUE.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <dlfcn.h>

#include <mutex>

#ifndef VOP_LIBOPENCL_FILE
#error "VOP_LIBOPENCL_FILE names the OpenCL loader by its absolute path"
#endif
// Checked at compile time on the first character. A bare name such as "libOpenCL.so.1" would make
// dlopen search the library path, so it stops the build here.
static_assert(VOP_LIBOPENCL_FILE[0] == '/', "the OpenCL loader is opened by an absolute path only");

namespace {

// One pointer for each forwarded call, its type taken from the OpenCL header so that the
// signatures cannot drift apart. Another call needs a field here, a resolve line in openCL() and a
// forwarder below.
struct OpenCL {
  decltype(&::clGetPlatformIDs) getPlatformIDs;
  decltype(&::clGetPlatformInfo) getPlatformInfo;
  decltype(&::clGetDeviceInfo) getDeviceInfo;
  decltype(&::clGetCommandQueueInfo) getCommandQueueInfo;
  decltype(&::clGetMemObjectInfo) getMemObjectInfo;
  decltype(&::clGetImageInfo) getImageInfo;
  decltype(&::clReleaseMemObject) releaseMemObject;
  decltype(&::clFinish) finish;
  decltype(&::clEnqueueReadBuffer) enqueueReadBuffer;
  decltype(&::clEnqueueReadBufferRect) enqueueReadBufferRect;
  decltype(&::clEnqueueReadImage) enqueueReadImage;
  decltype(&::clEnqueueWriteBuffer) enqueueWriteBuffer;
  decltype(&::clEnqueueWriteBufferRect) enqueueWriteBufferRect;
  decltype(&::clEnqueueWriteImage) enqueueWriteImage;
};

// F is deduced from the field passed in, so the cast yields that field's own type. Nothing ties
// the name to the field: a mismatched pair still compiles and would call the wrong function with
// the wrong arguments.
template <class F>
bool resolve(void* library, const char* name, F& function) {
  // The lookup goes through the library's handle, not the global scope, where it could find the
  // forwarder of the same name in this file and make it call itself.
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Every entry point, or none.
const OpenCL* openCL() {
  static OpenCL table{};
  // Written only inside call_once, whose return orders that write before the read below, so a
  // plain bool is enough.
  static bool loaded = false;
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to end. A failed load also counts as
  // done, since the lambda returns normally: it is not tried again in this process.
  std::call_once(once, [] {
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call. RTLD_LOCAL keeps
    // the loader's functions, named like the forwarders below, out of the global scope.
    void* library = dlopen(VOP_LIBOPENCL_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    // Filled aside, so that a partly resolved set never reaches the shared table.
    OpenCL t{};
    // The chain stops at the first missing name. Without clFinish, for example, the eighth lookup
    // fails, the last six are skipped and loaded stays false, so even clGetPlatformIDs reports no
    // platform.
    loaded = resolve(library, "clGetPlatformIDs", t.getPlatformIDs) &&
             resolve(library, "clGetPlatformInfo", t.getPlatformInfo) &&
             resolve(library, "clGetDeviceInfo", t.getDeviceInfo) &&
             resolve(library, "clGetCommandQueueInfo", t.getCommandQueueInfo) &&
             resolve(library, "clGetMemObjectInfo", t.getMemObjectInfo) &&
             resolve(library, "clGetImageInfo", t.getImageInfo) &&
             resolve(library, "clReleaseMemObject", t.releaseMemObject) && resolve(library, "clFinish", t.finish) &&
             resolve(library, "clEnqueueReadBuffer", t.enqueueReadBuffer) &&
             resolve(library, "clEnqueueReadBufferRect", t.enqueueReadBufferRect) &&
             resolve(library, "clEnqueueReadImage", t.enqueueReadImage) &&
             resolve(library, "clEnqueueWriteBuffer", t.enqueueWriteBuffer) &&
             resolve(library, "clEnqueueWriteBufferRect", t.enqueueWriteBufferRect) &&
             resolve(library, "clEnqueueWriteImage", t.enqueueWriteImage);
    if (loaded) table = t;  // the library stays loaded for the life of the process
  });
  // The table is static, so the pointer stays valid after the return and callers need not free it.
  return loaded ? &table : nullptr;
}

}  // namespace

extern "C" {

// The forwarders have the names and C linkage of the real API, so callers compile against the
// usual header and need no change.
cl_int clGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
  if (const OpenCL* c = openCL()) return c->getPlatformIDs(entries, platforms, count);
  // A caller that looks only at the count then finds none. The platforms array is left as it was.
  if (count != nullptr) *count = 0;
  return CL_PLATFORM_NOT_FOUND_KHR;
}

// Without the loader neither value nor sizeReturned is written, so a caller that first asks for
// the size must check the status before using it. The loader can return CL_INVALID_VALUE too, so
// that code alone does not prove the library is absent.
cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value,
                         size_t* sizeReturned) {
  const OpenCL* c = openCL();
  return c ? c->getPlatformInfo(platform, name, size, value, sizeReturned) : CL_INVALID_VALUE;
}

cl_int clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value, size_t* sizeReturned) {
  const OpenCL* c = openCL();
  return c ? c->getDeviceInfo(device, name, size, value, sizeReturned) : CL_INVALID_VALUE;
}

cl_int clGetCommandQueueInfo(cl_command_queue queue, cl_command_queue_info name, size_t size, void* value,
                             size_t* sizeReturned) {
  const OpenCL* c = openCL();
  return c ? c->getCommandQueueInfo(queue, name, size, value, sizeReturned) : CL_INVALID_VALUE;
}

cl_int clGetMemObjectInfo(cl_mem memory, cl_mem_info name, size_t size, void* value, size_t* sizeReturned) {
  const OpenCL* c = openCL();
  return c ? c->getMemObjectInfo(memory, name, size, value, sizeReturned) : CL_INVALID_VALUE;
}

cl_int clGetImageInfo(cl_mem image, cl_image_info name, size_t size, void* value, size_t* sizeReturned) {
  const OpenCL* c = openCL();
  return c ? c->getImageInfo(image, name, size, value, sizeReturned) : CL_INVALID_VALUE;
}

cl_int clReleaseMemObject(cl_mem memory) {
  const OpenCL* c = openCL();
  return c ? c->releaseMemObject(memory) : CL_INVALID_VALUE;
}

// An error here means that nothing was waited for.
cl_int clFinish(cl_command_queue queue) {
  const OpenCL* c = openCL();
  return c ? c->finish(queue) : CL_INVALID_VALUE;
}

// When the table is absent, ptr is not filled and event is not set, so neither may be used after
// an error. With blocking false, ptr must stay valid until the read completes.
cl_int clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                           void* ptr, cl_uint waitCount, const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueReadBuffer(queue, buffer, blocking, offset, size, ptr, waitCount, waitList, event)
           : CL_INVALID_VALUE;
}

// The four pitches are neighbours of one type, buffer before host and row before slice: a swapped
// pair compiles without warning and moves the wrong bytes.
cl_int clEnqueueReadBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool blocking, const size_t* bufferOrigin,
                               const size_t* hostOrigin, const size_t* region, size_t bufferRowPitch,
                               size_t bufferSlicePitch, size_t hostRowPitch, size_t hostSlicePitch, void* ptr,
                               cl_uint waitCount, const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueReadBufferRect(queue, buffer, blocking, bufferOrigin, hostOrigin, region, bufferRowPitch,
                                      bufferSlicePitch, hostRowPitch, hostSlicePitch, ptr, waitCount, waitList, event)
           : CL_INVALID_VALUE;
}

// Origin and region count pixels here, whereas the first element of a buffer rectangle's origin
// and region counts bytes.
cl_int clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                          const size_t* region, size_t rowPitch, size_t slicePitch, void* ptr, cl_uint waitCount,
                          const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueReadImage(queue, image, blocking, origin, region, rowPitch, slicePitch, ptr, waitCount, waitList,
                                 event)
           : CL_INVALID_VALUE;
}

// With blocking false, the data at ptr must stay valid and unchanged until the write completes.
cl_int clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                            const void* ptr, cl_uint waitCount, const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueWriteBuffer(queue, buffer, blocking, offset, size, ptr, waitCount, waitList, event)
           : CL_INVALID_VALUE;
}

cl_int clEnqueueWriteBufferRect(cl_command_queue queue, cl_mem buffer, cl_bool blocking, const size_t* bufferOrigin,
                                const size_t* hostOrigin, const size_t* region, size_t bufferRowPitch,
                                size_t bufferSlicePitch, size_t hostRowPitch, size_t hostSlicePitch, const void* ptr,
                                cl_uint waitCount, const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueWriteBufferRect(queue, buffer, blocking, bufferOrigin, hostOrigin, region, bufferRowPitch,
                                       bufferSlicePitch, hostRowPitch, hostSlicePitch, ptr, waitCount, waitList, event)
           : CL_INVALID_VALUE;
}

cl_int clEnqueueWriteImage(cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t* origin,
                           const size_t* region, size_t rowPitch, size_t slicePitch, const void* ptr, cl_uint waitCount,
                           const cl_event* waitList, cl_event* event) {
  const OpenCL* c = openCL();
  return c ? c->enqueueWriteImage(queue, image, blocking, origin, region, rowPitch, slicePitch, ptr, waitCount,
                                  waitList, event)
           : CL_INVALID_VALUE;
}

}  // extern "C"
