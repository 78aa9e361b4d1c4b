# vop_spirv_kernel(<target> SOURCE <file.comp> ENTRY <name> VARIABLE <name>): compiles a GLSL
# compute kernel at build time to SPIR-V 1.0 (Vulkan 1.0 environment) whose entry point is ENTRY.
# The target gets the words as a header, <VARIABLE>.h (`const uint32_t VARIABLE[]`), on its include
# path; the module itself, <VARIABLE>.spv, lies beside it and is checked by spirv-val as a test.
find_program(VOP_GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(VOP_SPIRV_VAL spirv-val)

function(vop_spirv_kernel target)
  cmake_parse_arguments(ARG "" "SOURCE;ENTRY;VARIABLE;LABEL" "" ${ARGN})
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/spirv)
  set(header ${dir}/${ARG_VARIABLE}.h)
  set(module ${dir}/${ARG_VARIABLE}.spv)
  set(flags -V --target-env vulkan1.0 -S comp -e ${ARG_ENTRY} --source-entrypoint main -Os)
  add_custom_command(OUTPUT ${header} ${module}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VOP_GLSLANG_VALIDATOR} ${flags} --vn ${ARG_VARIABLE} -o ${header} ${source}
    COMMAND ${VOP_GLSLANG_VALIDATOR} ${flags} -o ${module} ${source}
    DEPENDS ${source}
    COMMENT "Compiling the compute kernel ${ARG_ENTRY}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header} ${module})
  target_include_directories(${target} PRIVATE ${dir})
  if(VOP_TESTS AND VOP_SPIRV_VAL)
    add_test(NAME ${ARG_LABEL}.spirv_val.${ARG_ENTRY} COMMAND ${VOP_SPIRV_VAL} --target-env vulkan1.0 ${module})
    set_tests_properties(${ARG_LABEL}.spirv_val.${ARG_ENTRY} PROPERTIES LABELS ${ARG_LABEL})
  endif()
endfunction()
