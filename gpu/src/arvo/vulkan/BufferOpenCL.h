// Frames the host hands over as OpenCL memory objects (buffers and images). The exported Vulkan
// memory is never wrapped as an OpenCL object, so every frame travels through the host buffer with
// one blocking OpenCL read or write.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 300
#endif
#include <CL/cl.h>

#include <vector>

#include "arvo/vulkan/SharedBuffer.h"

namespace arvo::vulkan {

// The process's one way into the OpenCL library: each member forwards to the function of its name.
class opencl {
 public:
  static opencl& instance();

  cl_int clGetDeviceInfo(cl_device_id, cl_device_info, size_t, void*, size_t*);
  cl_int clGetCommandQueueInfo(cl_command_queue, cl_command_queue_info, size_t, void*, size_t*);
  cl_int clGetMemObjectInfo(cl_mem, cl_mem_info, size_t, void*, size_t*);
  cl_int clGetImageInfo(cl_mem, cl_image_info, size_t, void*, size_t*);
  cl_int clReleaseMemObject(cl_mem);
  cl_int clEnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*,
                             cl_event*);
  cl_int clEnqueueReadBufferRect(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, const size_t*, size_t,
                                 size_t, size_t, size_t, void*, cl_uint, const cl_event*, cl_event*);
  cl_int clEnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint, const cl_event*,
                              cl_event*);
  cl_int clEnqueueWriteBufferRect(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, const size_t*,
                                  size_t, size_t, size_t, size_t, const void*, cl_uint, const cl_event*, cl_event*);
  cl_int clEnqueueReadImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t, void*,
                            cl_uint, const cl_event*, cl_event*);
  cl_int clEnqueueWriteImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                             const void*, cl_uint, const cl_event*, cl_event*);
  cl_int clFinish(cl_command_queue);
  // Would wrap exported memory; this system makes no such object.
  cl_mem clCreateBufferWithProperties(cl_context, const cl_mem_properties*, cl_mem_flags, size_t, void*, cl_int*);

 private:
  opencl() = default;
};

class BufferOpenCLBase : public SharedBuffer {
 public:
  ~BufferOpenCLBase() override;
  bool createSharedBuffer(void* commandQueue, std::uint64_t size, void* externalHandle) override;
  void destroySharedBuffer() override;
  bool createBufferWithProperties(std::uint64_t size, void* externalHandle);

  // Device extensions the shared object needs (none).
  static std::vector<const char*> extensions_;

  cl_command_queue commandQueue() const { return queue_; }

 protected:
  BufferOpenCLBase(vk::Device device, vk::PhysicalDevice physicalDevice, zenoth::core::MEMORY_TYPE memoryType);

  cl_device_id clDevice_ = nullptr;
  cl_context clContext_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_mem sharedMemory_ = nullptr;
};

// OpenCL buffers (memory kind 4): one read or write of the whole frame, or one rectangular one
// when the rows are padded.
class BufferOpenCL final : public BufferOpenCLBase {
 public:
  BufferOpenCL(vk::Device device, vk::PhysicalDevice physicalDevice);
  ~BufferOpenCL() override;
  bool copyToVulkan(const zenoth::core::FrameData& frame) override;
  bool copyFromVulkan(const zenoth::core::FrameData& frame) override;

 private:
  bool copy(const zenoth::core::FrameData& frame, bool toVulkan);
};

// OpenCL images (memory kind 5): the whole image, rows packed at its own pixel size.
class BufferOpenCLImage final : public BufferOpenCLBase {
 public:
  BufferOpenCLImage(vk::Device device, vk::PhysicalDevice physicalDevice);
  ~BufferOpenCLImage() override;
  bool copyToVulkan(const zenoth::core::FrameData& frame) override;
  bool copyFromVulkan(const zenoth::core::FrameData& frame) override;

 private:
  bool copy(const zenoth::core::FrameData& frame, bool toVulkan);
};

}  // namespace arvo::vulkan
