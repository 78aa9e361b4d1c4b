// OpenCL frames through the host buffer.
#include "arvo/vulkan/BufferOpenCL.h"

#include <string>

namespace arvo::vulkan {

using zenoth::core::FrameData;

// ---- forwarding to the OpenCL library ----

opencl& opencl::instance() {
  // Built on first use; the language makes this initialisation happen once even with several
  // threads.
  static opencl object;
  return object;
}

// The methods bear the names of the library's functions. The leading :: is needed in each
// forwarder, since without it the method would call itself without end.
cl_int opencl::clGetDeviceInfo(cl_device_id d, cl_device_info p, size_t s, void* v, size_t* r) {
  return ::clGetDeviceInfo(d, p, s, v, r);
}
cl_int opencl::clGetCommandQueueInfo(cl_command_queue q, cl_command_queue_info p, size_t s, void* v, size_t* r) {
  return ::clGetCommandQueueInfo(q, p, s, v, r);
}
cl_int opencl::clGetMemObjectInfo(cl_mem m, cl_mem_info p, size_t s, void* v, size_t* r) {
  return ::clGetMemObjectInfo(m, p, s, v, r);
}
cl_int opencl::clGetImageInfo(cl_mem m, cl_image_info p, size_t s, void* v, size_t* r) {
  return ::clGetImageInfo(m, p, s, v, r);
}
cl_int opencl::clReleaseMemObject(cl_mem m) { return ::clReleaseMemObject(m); }
cl_int opencl::clEnqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t s, void* p, cl_uint n,
                                   const cl_event* w, cl_event* e) {
  return ::clEnqueueReadBuffer(q, m, b, o, s, p, n, w, e);
}
cl_int opencl::clEnqueueReadBufferRect(cl_command_queue q, cl_mem m, cl_bool b, const size_t* bo, const size_t* ho,
                                       const size_t* r, size_t brp, size_t bsp, size_t hrp, size_t hsp, void* p,
                                       cl_uint n, const cl_event* w, cl_event* e) {
  return ::clEnqueueReadBufferRect(q, m, b, bo, ho, r, brp, bsp, hrp, hsp, p, n, w, e);
}
cl_int opencl::clEnqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t s, const void* p,
                                    cl_uint n, const cl_event* w, cl_event* e) {
  return ::clEnqueueWriteBuffer(q, m, b, o, s, p, n, w, e);
}
cl_int opencl::clEnqueueWriteBufferRect(cl_command_queue q, cl_mem m, cl_bool b, const size_t* bo, const size_t* ho,
                                        const size_t* r, size_t brp, size_t bsp, size_t hrp, size_t hsp, const void* p,
                                        cl_uint n, const cl_event* w, cl_event* e) {
  return ::clEnqueueWriteBufferRect(q, m, b, bo, ho, r, brp, bsp, hrp, hsp, p, n, w, e);
}
cl_int opencl::clEnqueueReadImage(cl_command_queue q, cl_mem m, cl_bool b, const size_t* o, const size_t* r, size_t rp,
                                  size_t sp, void* p, cl_uint n, const cl_event* w, cl_event* e) {
  return ::clEnqueueReadImage(q, m, b, o, r, rp, sp, p, n, w, e);
}
cl_int opencl::clEnqueueWriteImage(cl_command_queue q, cl_mem m, cl_bool b, const size_t* o, const size_t* r, size_t rp,
                                   size_t sp, const void* p, cl_uint n, const cl_event* w, cl_event* e) {
  return ::clEnqueueWriteImage(q, m, b, o, r, rp, sp, p, n, w, e);
}
cl_int opencl::clFinish(cl_command_queue q) { return ::clFinish(q); }
// Does not reach the library: creation is refused with an error status and a null object, whatever
// the arguments.
cl_mem opencl::clCreateBufferWithProperties(cl_context, const cl_mem_properties*, cl_mem_flags, size_t, void*,
                                            cl_int* status) {
  if (status != nullptr) {
    *status = CL_INVALID_OPERATION;
  }
  return nullptr;
}

// ---- the common part ----

std::vector<const char*> BufferOpenCLBase::extensions_;

BufferOpenCLBase::BufferOpenCLBase(vk::Device device, vk::PhysicalDevice physicalDevice,
                                   zenoth::core::MEMORY_TYPE memoryType)
    : SharedBuffer(device, physicalDevice, memoryType) {}

// Virtual calls in a destructor do not reach derived classes, so the call names the version that
// runs.
BufferOpenCLBase::~BufferOpenCLBase() { BufferOpenCLBase::destroySharedBuffer(); }

// Takes device and context from the queue, checks the extensions and then tries to create shared
// memory. False means that no shared memory was made.
bool BufferOpenCLBase::createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle) {
  auto& cl = opencl::instance();
  auto* queue = static_cast<cl_command_queue>(commandQueue);
  if (queue == nullptr ||
      cl.clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof clDevice_, &clDevice_, nullptr) != CL_SUCCESS ||
      cl.clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof clContext_, &clContext_, nullptr) != CL_SUCCESS) {
    return false;
  }
  // Stored before the checks that may still fail, because the copies through the host buffer need
  // the queue even when no shared memory comes about.
  queue_ = queue;
  size_t length = 0;
  // Asked twice: first for the length, which counts the terminating null, then for the text
  // itself.
  if (cl.clGetDeviceInfo(clDevice_, CL_DEVICE_EXTENSIONS, 0, nullptr, &length) != CL_SUCCESS) {
    return false;
  }
  std::string text(length, ' ');
  if (cl.clGetDeviceInfo(clDevice_, CL_DEVICE_EXTENSIONS, length, text.data(), nullptr) != CL_SUCCESS) {
    return false;
  }
  // Null and empty names count as present, and an empty list passes, which is how extensions_
  // starts out.
  bool all = true;
  for (const char* name : extensions_) {
    if (name != nullptr && *name != '\0' && text.find(name) == std::string::npos) {
      all = false;
    }
  }
  if (!all) {
    return false;
  }
  return createBufferWithProperties(size, externalHandle);
}

// The base has no shared memory to offer and ignores both arguments; a class that can create some
// has to override this.
bool BufferOpenCLBase::createBufferWithProperties(std::uint64_t, void*) { return false; }

void BufferOpenCLBase::destroySharedBuffer() {
  if (sharedMemory_ != nullptr) {
    opencl::instance().clReleaseMemObject(sharedMemory_);
  }
  // Cleared so that a later call, such as the one from the destructor, does not release the same
  // object twice.
  sharedMemory_ = nullptr;
}

// ---- buffers ----

BufferOpenCL::BufferOpenCL(vk::Device device, vk::PhysicalDevice physicalDevice)
    : BufferOpenCLBase(device, physicalDevice, zenoth::core::MEMORY_TYPE_OPENCL_BUFFER) {}

// The base destructor releases the shared memory, so nothing is left to do here.
BufferOpenCL::~BufferOpenCL() = default;

bool BufferOpenCL::copyToVulkan(const FrameData& frame) { return copy(frame, true); }

bool BufferOpenCL::copyFromVulkan(const FrameData& frame) { return copy(frame, false); }

// Moves a frame between its OpenCL buffer and the mapped host buffer, in either direction. All
// checks come before the mapping, so a refused frame leaves both sides as they were.
bool BufferOpenCL::copy(const FrameData& frame, bool toVulkan) {
  // The exported memory is never wrapped, so without the host buffer there is nothing to copy to.
  if (frame.data == nullptr || !hostFlag_ || queue_ == nullptr) {
    return false;
  }
  auto& cl = opencl::instance();
  auto* memory = static_cast<cl_mem>(frame.data);
  // A frame that claims more bytes than its buffer holds, or whose rows the buffer does not
  // hold, is refused before anything moves.
  size_t held = 0;
  if (cl.clGetMemObjectInfo(memory, CL_MEM_SIZE, sizeof held, &held, nullptr) != CL_SUCCESS || frame.size > held) {
    return false;
  }
  // Decides between one block and a copy by rows, with the host buffer's size as the limit.
  const RowPlan plan = planRows(frame, hostSize_);
  if (!plan.ok) {
    return false;
  }
  // A frame without rows has nothing to move and counts as copied, so no empty region reaches
  // OpenCL.
  if (!plan.block && plan.rows == 0) {
    return true;
  }
  // The transfers inside are blocking (CL_TRUE): they have to be finished when the lambda returns,
  // as the mapped pointer is meant for use within it.
  return withMappedHost(toVulkan, [&](void* mapped) {
    cl_int status = CL_SUCCESS;
    if (plan.block) {
      status = toVulkan ? cl.clEnqueueReadBuffer(queue_, memory, CL_TRUE, 0, hostSize_, mapped, 0, nullptr, nullptr)
                        : cl.clEnqueueWriteBuffer(queue_, memory, CL_TRUE, 0, hostSize_, mapped, 0, nullptr, nullptr);
    } else {
      const size_t origin[3] = {0, 0, 0};
      // A buffer region counts bytes across and rows down. With 100 pixels of 4 bytes in rows of
      // 512, it is 400 wide; row 2 lies at byte 1024 in the frame and at 800 in the packed host
      // buffer.
      const size_t region[3] = {plan.rowLength, plan.rows, 1};
      status = toVulkan
                   ? cl.clEnqueueReadBufferRect(queue_, memory, CL_TRUE, origin, origin, region, plan.pitch, frame.size,
                                                plan.rowLength, hostSize_, mapped, 0, nullptr, nullptr)
                   : cl.clEnqueueWriteBufferRect(queue_, memory, CL_TRUE, origin, origin, region, plan.pitch,
                                                 frame.size, plan.rowLength, hostSize_, mapped, 0, nullptr, nullptr);
    }
    return status == CL_SUCCESS;
  });
}

// ---- images ----

BufferOpenCLImage::BufferOpenCLImage(vk::Device device, vk::PhysicalDevice physicalDevice)
    : BufferOpenCLBase(device, physicalDevice, zenoth::core::MEMORY_TYPE_OPENCL_IMAGE) {}

BufferOpenCLImage::~BufferOpenCLImage() = default;

bool BufferOpenCLImage::copyToVulkan(const FrameData& frame) { return copy(frame, true); }

bool BufferOpenCLImage::copyFromVulkan(const FrameData& frame) { return copy(frame, false); }

// Moves a frame between an OpenCL image and the mapped host buffer. The frame's rowBytes plays no
// part, since OpenCL handles the image's own layout and the host side is packed.
bool BufferOpenCLImage::copy(const FrameData& frame, bool toVulkan) {
  // Width and height must be positive here, because they are cast to unsigned for the comparison
  // below.
  if (frame.data == nullptr || !hostFlag_ || queue_ == nullptr || frame.width <= 0 || frame.height <= 0) {
    return false;
  }
  auto& cl = opencl::instance();
  auto* image = static_cast<cl_mem>(frame.data);
  // The image must be the frame's size and its packed pixels must fit the host buffer.
  size_t width = 0, height = 0, element = 0;
  if (cl.clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof width, &width, nullptr) != CL_SUCCESS ||
      cl.clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof height, &height, nullptr) != CL_SUCCESS ||
      cl.clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof element, &element, nullptr) != CL_SUCCESS) {
    return false;
  }
  // The size comes from the image itself, so a frame that describes it wrongly is refused. 1920 x
  // 1080 pixels of 4 bytes need 8294400 bytes in the host buffer.
  if (width != static_cast<size_t>(frame.width) || height != static_cast<size_t>(frame.height) ||
      std::uint64_t{element} * width * height > hostSize_) {
    return false;
  }
  return withMappedHost(toVulkan, [&](void* mapped) {
    const size_t origin[3] = {0, 0, 0};
    // An image region counts pixels, not bytes as in the buffer copy.
    const size_t region[3] = {width, height, 1};
    // Row and slice pitch 0 tell OpenCL that the host rows are packed, each width times element
    // bytes long.
    const cl_int status =
        toVulkan ? cl.clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, mapped, 0, nullptr, nullptr)
                 : cl.clEnqueueWriteImage(queue_, image, CL_TRUE, origin, region, 0, 0, mapped, 0, nullptr, nullptr);
    return status == CL_SUCCESS;
  });
}

}  // namespace arvo::vulkan
