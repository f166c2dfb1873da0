# The C++ runtime of the programs. A run of trajet or trajet-survey costs
# little more than its own work only if the dynamic loader does not resolve
# libstdc++ at every start (bench/README.md, "What the figures say"): the
# runtime goes into both programs by default. Beside a shared discovery
# library, which loads the shared C++ runtime anyway, the programs use that
# one: a copy of their own would make two C++ runtimes in one process. The
# sanitizers bring runtimes of their own, which want the shared one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TRAJET_SANITIZED)
    if(BUILD_SHARED_LIBS)
        set(static_cxx_runtime_default OFF)
    else()
        set(static_cxx_runtime_default ON)
    endif()
    option(TRAJET_STATIC_CXX_RUNTIME "Link the C++ runtime into trajet and trajet-survey"
        ${static_cxx_runtime_default})
endif()

# Links the C++ runtime into the program `target` where
# TRAJET_STATIC_CXX_RUNTIME asks for it.
function(trajet_link_cxx_runtime target)
    if(TRAJET_STATIC_CXX_RUNTIME)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
