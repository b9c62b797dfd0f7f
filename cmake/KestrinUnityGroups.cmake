# Puts the sources of a target into `count` batches, each compiled as
# one translation unit (KESTRIN_UNITY_BUILD); the sources named in `alone`
# (file names) compile on their own. A file's batch follows from its name
# alone, so adding or removing a file leaves every other batch as it was.
# In a batch, the helpers of one file's anonymous namespace and its `using
# namespace` lines are seen by the files after it: a new file whose helper
# clashes with a neighbour's (a redefinition, or an ambiguous name) gets a
# name of its own for it, or joins the `alone` list.
function(kestrin_unity_groups target count alone)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME)
    if(name IN_LIST alone OR NOT name MATCHES "\\.cpp$")
      continue()
    endif()
    string(MD5 hash ${name})
    string(SUBSTRING ${hash} 0 6 head)
    math(EXPR group "0x${head} % ${count}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${target}_${group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${KESTRIN_UNITY_BUILD} UNITY_BUILD_MODE GROUP)
  # GCC warns when a class declared in an included file derives from one in
  # an anonymous namespace; in a batch every file is an included one, and
  # every test fixture such a class.
  if(KESTRIN_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
