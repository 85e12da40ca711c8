! A Fortran host of vandrix: initialises the parameters, asks the two queries and solves the
! diagonal system diag(4, -2, 0.5) x = (8, 8, 8) with phase 13, through the plain Fortran
! names (vandrixinit_, vandrix_) and through the upper-case form VANDRIX.
program fortran_host
  implicit none
  interface
    subroutine vandrix_upper(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, perm, nrhs, iparm, &
                             msglvl, b, x, error, dparm) bind(C, name="VANDRIX")
      use iso_c_binding
      integer(c_int64_t) :: pt(64)
      integer(c_int) :: maxfct, mnum, mtype, phase, n, ia(*), ja(*), perm(*), nrhs, iparm(64)
      integer(c_int) :: msglvl, error
      real(c_double) :: a(*), b(*), x(*), dparm(64)
    end subroutine
  end interface
  integer(8) :: pt(64)
  integer :: iparm(64), ia(4), ja(3), perm(3), error, phase, mtype, solver, idum
  double precision :: dparm(64), a(3), b(3), x(3), x2(3)

  ia = (/ 1, 2, 3, 4 /)
  ja = (/ 1, 2, 3 /)
  a = (/ 4d0, -2d0, 0.5d0 /)
  b = 8d0
  perm = 0
  idum = 0

  phase = -2
  call vandrix(pt, idum, idum, idum, phase, idum, a, ia, ja, perm, idum, iparm, idum, b, x, error, dparm)
  print '(a,i0,a,i0)', 'phase -2 answers ', error, ', iparm(1) = ', iparm(1)

  mtype = 11
  solver = 0
  call vandrixinit(pt, mtype, solver, iparm, dparm, error)
  print '(a,i0,a,13(1x,i0))', 'defaults for mtype ', mtype, ': iparm(1..13) =', iparm(1:13)

  phase = 13
  call vandrix(pt, 1, 1, mtype, phase, 3, a, ia, ja, perm, 1, iparm, 1, b, x, error, dparm)
  print '(a,i0,a,3(1x,f8.3))', 'vandrix_: phase 13 returned ', error, ', x =', x
  call vandrix_upper(pt, 1, 1, mtype, phase, 3, a, ia, ja, perm, 1, iparm, 1, b, x2, error, dparm)
  print '(a,i0,a,3(1x,f8.3))', 'VANDRIX:  phase 13 returned ', error, ', x =', x2
  if (any(x /= x2)) stop 2
  phase = -1
  call vandrix(pt, 1, 1, mtype, phase, 3, a, ia, ja, perm, 1, iparm, 0, b, x, error, dparm)
end program fortran_host
