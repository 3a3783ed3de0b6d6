; 1581 ROM probe: device number and write protect from the CIA ports
; ($0700, $0701), restore and seek to track 39 on the WD1770, sector 1 of
; side 0 to $0800-$09FF and of side 1 to $0A00-$0BFF by polling DRQ, the
; pattern at $0C00-$0DFF written as sector 5 of side 0 ($0702 = $AA when
; done), then ATN taken on FLAG and acknowledged with PB4 ($0703 = $BB).

CIA   = $4000
WD    = $6000

.segment "HEADER"
        .word $8000

.segment "CODE"
reset:  sei
        cld
        ldx #$ff
        txs
        lda CIA                 ; port A: all inputs
        sta $0700
        lda CIA+1               ; port B: all inputs
        sta $0701
        ldy #0
fill:   tya
        eor #$5a
        sta $0C00,y
        eor #$ff
        sta $0D00,y
        iny
        bne fill

        lda #$00                ; PB: nothing pulled; DATA, CLK, ATN ack out
        sta CIA+1
        lda #$1a
        sta CIA+3
        lda #$00                ; PA: side 0, LED off
        sta CIA
        lda #$41
        sta CIA+2

        lda #$08                ; restore, motor on
        sta WD
        jsr idle
        lda #39
        sta WD+3
        lda #$18                ; seek to the data register's track
        sta WD
        jsr idle

        lda #1
        sta WD+2
        lda #$88                ; read sector, side 0
        sta WD
        ldy #0
r0:     jsr drq
        lda WD+3
        sta $0800,y
        iny
        bne r0
r1:     jsr drq
        lda WD+3
        sta $0900,y
        iny
        bne r1

        lda #$01                ; side 1
        sta CIA
        lda #$88
        sta WD
r2:     jsr drq
        lda WD+3
        sta $0A00,y
        iny
        bne r2
r3:     jsr drq
        lda WD+3
        sta $0B00,y
        iny
        bne r3

        lda #$00                ; side 0, sector 5
        sta CIA
        lda #5
        sta WD+2
        lda #$a8                ; write sector
        sta WD
w0:     jsr drq
        lda $0C00,y
        sta WD+3
        iny
        bne w0
w1:     jsr drq
        lda $0D00,y
        sta WD+3
        iny
        bne w1
        lda #$aa
        sta $0702

        lda CIA+13              ; clear old flags
atn:    lda CIA+13
        and #$10
        beq atn
        lda #$10                ; ATN acknowledge
        sta CIA+1
        lda #$bb
        sta $0703
done:   jmp done

; Wait until the controller is not busy.
idle:   lda WD
        lsr
        bcs idle
        rts

; Wait for a data request.
drq:    lda WD
        and #$02
        beq drq
        rts

nmi:    rti

.segment "VECTORS"
        .word nmi, reset, nmi
