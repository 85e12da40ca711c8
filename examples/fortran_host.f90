! A Fortran host of vandrix: initialises the parameters, asks the two queries and solves a
! system with phase 13, through the plain Fortran names (vandrixinit_, vandrix_) and through
! the upper-case form VANDRIX.
!
!   vandrix_fortran_host [matrix.mtx [reproducible]]
!
! Without arguments it solves the diagonal system diag(4, -2, 0.5) x = (8, 8, 8). With a real
! coordinate Matrix Market file it solves A x = A * ones (mtype -2 for a symmetric file, whose
! upper triangle it keeps, 11 otherwise). The two solutions must agree to
! max |x1 - x2| <= agreement_factor * n * eps * max |x1|: the default parallel factorization
! adds its updates in the order the threads finish them. With reproducible = 1 the host sets
! iparm(34) = 1 (a fixed update order) and asks for the same bits; the library honours that on
! one thread, or on an analysis that found more than one domain (iparm(2) > 1, iparm(24) = 1,
! iparm(25) = 1), and otherwise says so at msglvl 1.
!
! Exit status: 0 when both calls succeed, reach a backward error below
! backward_error_factor * n * eps and agree; 1 when the matrix cannot be read; 2 when the two
! name forms disagree; 3 when a call returns an error; 4 when the backward error is too large
! or a solution is not finite.
program fortran_host
  use, intrinsic :: ieee_arithmetic, only: ieee_is_finite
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
  ! Tolerances, in units of n * eps: the backward error of each solve, and the distance between
  ! the two solutions relative to the largest entry of the first (two backward-stable solutions
  ! differ by about cond(A) * eps; the sample systems are well conditioned).
  double precision, parameter :: backward_error_factor = 100d0, agreement_factor = 1000d0
  integer(8) :: pt(64)
  integer :: iparm(64), error, error2, phase, mtype, solver, idum, n, nnz, reproducible, status
  integer, allocatable :: ia(:), ja(:), perm(:)
  double precision :: dparm(64), diff, xmax, limit, berr, berr2
  double precision, allocatable :: a(:), b(:), x(:), x2(:)
  character(len=4096) :: path, arg
  logical :: symmetric

  idum = 0
  reproducible = 0
  if (command_argument_count() >= 1) then
    call get_command_argument(1, path)
    call read_mtx(trim(path), n, nnz, ia, ja, a, symmetric, status)
    if (status /= 0) then
      print '(a,a)', 'cannot read ', trim(path)
      stop 1
    end if
    if (command_argument_count() >= 2) then
      call get_command_argument(2, arg)
      read (arg, *, iostat=status) reproducible
      if (status /= 0) reproducible = 0
      if (reproducible /= 0) reproducible = 1
    end if
    mtype = 11
    if (symmetric) mtype = -2
    print '(a,a,a,i0,a,i0,a,i0)', 'matrix ', trim(path), ': n = ', n, ', nnz = ', nnz, ', mtype ', mtype
  else
    n = 3
    nnz = 3
    allocate (ia(4), ja(3), a(3))
    ia = (/ 1, 2, 3, 4 /)
    ja = (/ 1, 2, 3 /)
    a = (/ 4d0, -2d0, 0.5d0 /)
    symmetric = .false.
    mtype = 11
    print '(a)', 'built-in diagonal system diag(4, -2, 0.5)'
  end if
  allocate (perm(n), b(n), x(n), x2(n))
  perm = 0
  x = 0d0
  x2 = 0d0
  call multiply(n, ia, ja, a, symmetric, (/ (1d0, idum = 1, n) /), b)
  idum = 0

  phase = -2
  call vandrix(pt, idum, idum, idum, phase, idum, a, ia, ja, perm, idum, iparm, idum, b, x, error, dparm)
  print '(a,i0,a,i0)', 'phase -2 answers ', error, ', iparm(1) = ', iparm(1)

  solver = 0
  iparm(3) = 0
  call vandrixinit(pt, mtype, solver, iparm, dparm, error)
  print '(a,i0,a,13(1x,i0))', 'defaults for mtype ', mtype, ': iparm(1..13) =', iparm(1:13)
  iparm(34) = reproducible

  phase = 13
  call vandrix(pt, 1, 1, mtype, phase, n, a, ia, ja, perm, 1, iparm, 1, b, x, error, dparm)
  print '(a,i0)', 'vandrix_: phase 13 returned ', error
  call vandrix_upper(pt, 1, 1, mtype, phase, n, a, ia, ja, perm, 1, iparm, 1, b, x2, error2, dparm)
  print '(a,i0)', 'VANDRIX:  phase 13 returned ', error2
  if (n <= 8) print '(a,8(1x,f8.3))', 'x =', x

  status = 0
  if (error /= 0 .or. error2 /= 0) then
    status = 3
  else
    berr = backward_error(n, ia, ja, a, symmetric, x, b)
    berr2 = backward_error(n, ia, ja, a, symmetric, x2, b)
    print '(a,es10.3,a,es10.3)', 'backward errors ', berr, ' and ', berr2
    limit = backward_error_factor * n * epsilon(1d0)
    if (.not. (all(ieee_is_finite(x)) .and. all(ieee_is_finite(x2)))) then
      print '(a)', 'a solution is not finite'
      status = 4
    else if (.not. (berr <= limit .and. berr2 <= limit)) then
      print '(a,es10.3)', 'backward error above ', limit
      status = 4
    end if
    diff = maxval(abs(x - x2))
    xmax = maxval(abs(x))
    if (reproducible == 1) then
      if (all(x == x2)) then
        print '(a)', 'name forms vandrix_ and VANDRIX agree: yes (bit for bit, iparm(34) = 1)'
      else
        print '(a)', 'name forms vandrix_ and VANDRIX agree: no (bit for bit, iparm(34) = 1)'
        status = 2
      end if
    else
      limit = agreement_factor * n * epsilon(1d0) * xmax
      if (diff <= limit) then
        print '(a,es10.3,a,es10.3,a)', 'name forms vandrix_ and VANDRIX agree: yes (max |x1 - x2| = ', diff, &
          ', limit ', limit, ')'
      else
        print '(a,es10.3,a,es10.3,a)', 'name forms vandrix_ and VANDRIX agree: no (max |x1 - x2| = ', diff, &
          ', limit ', limit, ')'
        status = 2
      end if
    end if
  end if

  phase = -1
  call vandrix(pt, 1, 1, mtype, phase, n, a, ia, ja, perm, 1, iparm, 0, b, x, error, dparm)
  deallocate (ia, ja, a, perm, b, x, x2)
  if (status /= 0) stop status

contains

  ! Reads a real coordinate Matrix Market file into 1-based CSR with sorted rows; a symmetric
  ! file gives its upper triangle.
  subroutine read_mtx(file, n, nnz, ia, ja, a, symmetric, status)
    character(len=*), intent(in) :: file
    integer, intent(out) :: n, nnz, status
    integer, allocatable, intent(out) :: ia(:), ja(:)
    double precision, allocatable, intent(out) :: a(:)
    logical, intent(out) :: symmetric
    character(len=1024) :: line
    integer :: unit, rows, cols, entries, k, i, p, q, t
    integer, allocatable :: r(:), c(:), next(:)
    double precision, allocatable :: v(:)
    double precision :: tv

    n = 0
    nnz = 0
    symmetric = .false.
    open (newunit=unit, file=file, status='old', action='read', iostat=status)
    if (status /= 0) return
    read (unit, '(a)', iostat=status) line
    if (status /= 0 .or. index(line, 'coordinate') == 0 .or. index(line, 'real') == 0) then
      if (status == 0) status = 1
      close (unit)
      return
    end if
    symmetric = index(line, 'symmetric') /= 0
    do
      read (unit, '(a)', iostat=status) line
      if (status /= 0) then
        close (unit)
        return
      end if
      if (line(1:1) /= '%') exit
    end do
    read (line, *, iostat=status) rows, cols, entries
    if (status /= 0 .or. rows /= cols .or. rows < 1 .or. entries < 0) then
      if (status == 0) status = 1
      close (unit)
      return
    end if
    allocate (r(entries), c(entries), v(entries))
    do k = 1, entries
      read (unit, *, iostat=status) r(k), c(k), v(k)
      if (status /= 0 .or. r(k) < 1 .or. r(k) > rows .or. c(k) < 1 .or. c(k) > rows) then
        if (status == 0) status = 1
        close (unit)
        return
      end if
      if (symmetric .and. r(k) > c(k)) then
        t = r(k)
        r(k) = c(k)
        c(k) = t
      end if
    end do
    close (unit)
    n = rows
    nnz = entries
    allocate (ia(n + 1), ja(nnz), a(nnz), next(n))
    ia = 0
    do k = 1, nnz
      ia(r(k) + 1) = ia(r(k) + 1) + 1
    end do
    ia(1) = 1
    do i = 1, n
      ia(i + 1) = ia(i + 1) + ia(i)
    end do
    next = ia(1:n)
    do k = 1, nnz
      p = next(r(k))
      next(r(k)) = p + 1
      ja(p) = c(k)
      a(p) = v(k)
    end do
    ! sort each row by column (insertion sort: rows are short)
    do i = 1, n
      do p = ia(i) + 1, ia(i + 1) - 1
        q = p
        do while (q > ia(i))
          if (ja(q) >= ja(q - 1)) exit
          t = ja(q); ja(q) = ja(q - 1); ja(q - 1) = t
          tv = a(q); a(q) = a(q - 1); a(q - 1) = tv
          q = q - 1
        end do
      end do
    end do
    status = 0
  end subroutine read_mtx

  ! y := A x, mirroring the stored upper triangle when the matrix is symmetric.
  subroutine multiply(n, ia, ja, a, symmetric, x, y)
    integer, intent(in) :: n, ia(:), ja(:)
    double precision, intent(in) :: a(:), x(:)
    logical, intent(in) :: symmetric
    double precision, intent(out) :: y(:)
    integer :: i, p, j
    y = 0d0
    do i = 1, n
      do p = ia(i), ia(i + 1) - 1
        j = ja(p)
        y(i) = y(i) + a(p) * x(j)
        if (symmetric .and. j /= i) y(j) = y(j) + a(p) * x(i)
      end do
    end do
  end subroutine multiply

  ! ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf)
  double precision function backward_error(n, ia, ja, a, symmetric, x, b)
    integer, intent(in) :: n, ia(:), ja(:)
    double precision, intent(in) :: a(:), x(:), b(:)
    logical, intent(in) :: symmetric
    double precision :: ax(n), rowsum(n)
    integer :: i, p, j
    call multiply(n, ia, ja, a, symmetric, x, ax)
    rowsum = 0d0
    do i = 1, n
      do p = ia(i), ia(i + 1) - 1
        j = ja(p)
        rowsum(i) = rowsum(i) + abs(a(p))
        if (symmetric .and. j /= i) rowsum(j) = rowsum(j) + abs(a(p))
      end do
    end do
    backward_error = maxval(abs(b - ax)) / (maxval(rowsum) * maxval(abs(x)) + maxval(abs(b)))
  end function backward_error

end program fortran_host
