/* Given to every plug-in library's link (cmake/Plugin.cmake) after the default script.
 *
 * The static initialisers of a library run inside its host's dlopen, where an exception thrown
 * from one (an allocation that failed, in our code or in an archive's file-scope objects, which
 * we cannot edit) would end the host's process. Every initialiser entry of the link is gathered
 * here instead of into .init_array, in the order the default script gives them (by priority
 * first, then in link order), and platform/kiv_static_init_guard.cpp, whose own entry alone
 * stays in .init_array beside crtbegin's, runs them in that order under a handler.
 * Only the section named .init_array becomes DT_INIT_ARRAY, so the loader never calls these.
 */
SECTIONS
{
  .kiv_static_init :
  {
    PROVIDE_HIDDEN (__kiv_static_init_start = .);
    KEEP (EXCLUDE_FILE (*crtbegin*.o *crtend*.o *kiv_static_init_guard.cpp.o)
          *(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (EXCLUDE_FILE (*crtbegin*.o *crtend*.o *kiv_static_init_guard.cpp.o) *(.init_array))
    PROVIDE_HIDDEN (__kiv_static_init_end = .);
  }
}
INSERT BEFORE .init_array;
