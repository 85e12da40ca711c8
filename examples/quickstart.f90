! Solves the quick start's 5 x 5 real unsymmetric system A x = b from Fortran and prints x.
program quickstart
  implicit none
  integer(8) :: pt(64)
  integer :: iparm(64), ia(6), ja(12), perm(5), error, solved, mtype, solver, phase
  double precision :: dparm(64), a(12), b(5), x(5), y(5), normb, normr
  ia = (/ 1, 3, 6, 9, 11, 13 /)
  ja = (/ 1, 2, 1, 2, 5, 2, 3, 4, 3, 4, 1, 5 /)
  a = (/ 4d0, -1d0, -1d0, 4d0, -1d0, -1d0, 4d0, -1d0, -2d0, 4d0, -1d0, 4d0 /)
  b = (/ 3d0, 2d0, 2d0, 2d0, 3d0 /)
  dparm = 0d0
  perm = 0
  mtype = 11
  solver = 0
  iparm(3) = 0                           ! threads: 0 = OMP_NUM_THREADS
  call vandrixinit(pt, mtype, solver, iparm, dparm, error)
  phase = 13                             ! analysis, factorization, solve
  call vandrix(pt, 1, 1, mtype, phase, 5, a, ia, ja, perm, 1, iparm, 0, b, x, error, dparm)
  solved = error
  phase = -1                             ! release everything
  call vandrix(pt, 1, 1, mtype, phase, 5, a, ia, ja, perm, 1, iparm, 0, b, x, error, dparm)
  call vandrix_residual(mtype, 5, a, ia, ja, b, x, y, normb, normr)
  print '(a,i0,a,5f6.2,a,es8.1)', 'error ', solved, ', x =', x, ', relative residual ', normr / normb
  if (solved /= 0 .or. .not. (normr <= 1d-12 * normb)) stop 1
end program quickstart
